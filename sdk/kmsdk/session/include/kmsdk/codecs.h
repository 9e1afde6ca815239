// The codecs of a call's media lines (audio, video and application-data
// codecs, always shared) and the codec list of one media line, with its
// conversions to the signalling layer's codec entries and to the media
// services' codec lists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rmc_audio/rmc_audio.h"
#include "rmc_video/rmc_video.h"
#include "st_protocol/st_protocol_records.h"

namespace kmsdk {

class media_codec {
 public:
  virtual ~media_codec() = default;
  virtual void set_payload_type(int pt) = 0;
  virtual int payload_type() const = 0;
  virtual const std::string& name() const = 0;

  int32_t media_kind() const { return media_kind_; }  // 1 audio, 2 video, 3 custom
  int32_t base_payload_type() const { return base_payload_type_; }
  const std::string& format_parameters() const { return format_parameters_; }
  void set_format_parameters(std::string text) { format_parameters_ = std::move(text); }

 protected:
  media_codec(int32_t kind, int32_t payload_type, std::string fmtp)
      : media_kind_(kind), base_payload_type_(payload_type), format_parameters_(std::move(fmtp)) {}
  int32_t media_kind_;
  int32_t base_payload_type_;
  std::string format_parameters_;
};
using media_codec_ptr = std::shared_ptr<media_codec>;

struct audio_codec_desc {
  int32_t media_kind = 1;
  int32_t payload_type = 0;
  std::string name;
  int32_t rate = 0;
  int32_t freq = 0;
  int32_t ptime = 0;  // packet size in samples
  int32_t channels = 0;
};

class audio_codec : public media_codec {
 public:
  // A settings codec.
  audio_codec(std::string name, int payload_type, int freq);
  // A signalling entry with the line's packet size. The entries carry no
  // channel count: a codec from the peer is mono.
  audio_codec(const st_audio_codec_info& entry, int ptime);
  // An engine capability.
  audio_codec(std::string name, int base_payload_type, int payload_type, int freq, int channels, int ptime,
              int rate, const rmc_audio_codec_capability& capability);

  void set_payload_type(int pt) override { desc.payload_type = pt; }
  int payload_type() const override { return desc.payload_type; }
  const std::string& name() const override { return desc.name; }

  audio_codec_desc desc;
  rmc_audio_codec_capability capability{};
  uint8_t has_capability = 0;
};

// The RTP clock rate of every video payload format (Hz).
inline constexpr int32_t kVideoClockRate = 90000;

struct video_codec_desc {
  int32_t media_kind = 2;
  int32_t payload_type = 0;
  std::string name;
  int32_t bitRate = 0;
  int32_t maxBitRate = 0;
  int32_t frameRate = 0;
  int32_t height = 0;
  int32_t width = 0;
  int32_t quality = 0;
  int32_t codecSpecific = 0;
  int32_t configParameterSize = 0;
  uint8_t configParameters[64] = {};
};

class video_codec : public media_codec {
 public:
  // A settings codec: its description's payload type stays 0.
  video_codec(std::string name, int payload_type);
  explicit video_codec(const st_video_codec_info& entry);
  // A media service codec with the base payload type.
  video_codec(const rmc_video_codec_info& info, int base_payload_type);

  void set_payload_type(int pt) override { desc.payload_type = pt; }
  int payload_type() const override { return desc.payload_type; }
  const std::string& name() const override { return desc.name; }

  video_codec_desc desc;
};

class custom_codec : public media_codec {
 public:
  explicit custom_codec(const st_custom_codec_info& entry);

  void set_payload_type(int pt) override { base_payload_type_ = pt; }
  int payload_type() const override { return base_payload_type_; }
  const std::string& name() const override;  // one shared empty text

  int32_t value = 0;
};

// The codecs of one media line in preference order. Media kind 0 audio,
// 1 video, 3 custom (the connection numbering).
class codec_list {
 public:
  explicit codec_list(int32_t kind = 0) : media_kind(kind) {}
  codec_list(const codec_list& other) : codecs(other.codecs), media_kind(other.media_kind) {}
  codec_list& operator=(const codec_list& other);

  // Points `out` at entries owned by the list (valid until the next
  // conversion, a change of the codecs or the list's end). An empty list
  // gives count 0 and keeps its earlier entries.
  void to_st_list(st_item_list& out);
  // Rebuilds the list from signalling entries of `kind`, stepping by the
  // entry size of that kind; audio codecs get `ptime`.
  void assign(int32_t kind, const st_item_list& in, int ptime);
  // The first 32 codecs of the matching kind; others are skipped.
  void to_rmc_audio_codec_list(rmc_audio_codec_list& out) const;
  void to_rmc_video_codec_list(rmc_video_codec_list& out) const;

  std::vector<media_codec_ptr> codecs;
  int32_t media_kind;

 private:
  std::vector<st_audio_codec_info> audio_entries_;
  std::vector<st_video_codec_info> video_entries_;
  std::vector<st_custom_codec_info> custom_entries_;
};

using codec_iterator = std::vector<media_codec_ptr>::const_iterator;
codec_iterator find_codec_by_payload_type(const codec_list& list, int value);
codec_iterator find_codec_by_base_payload_type(const codec_list& list, int value);
// Names compared upper-cased.
codec_iterator find_codec_by_name(const codec_list& list, const std::string& name);

// Numbers the codecs of an answer as the offer numbered them: each dynamic
// codec (payload type 96 and up) for which `offered` names an offer entry
// takes that entry's payload type; any other dynamic codec whose type the
// offer or an earlier codec already uses moves to a dynamic type that no one
// uses, or leaves the list when none is free. Static types stay as they are.
void number_as_offered(codec_list& own, const codec_list& offer,
                       const std::function<media_codec_ptr(const media_codec&)>& offered);

}  // namespace kmsdk
