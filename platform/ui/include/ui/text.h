// Text layout options shared by measuring and drawing.
#pragma once

namespace ui {

// How text that does not fit is treated. In a rectangle, every mode wraps at
// word boundaries (CharWrap at characters) and the mode decides how the last
// line that fits ends; on a single line, the truncation modes put "…" at the
// head, middle or tail and Clip cuts the line. Head and middle truncation apply
// to single lines only; in a rectangle they keep to one line.
enum class LineBreak { WordWrap, CharWrap, Clip, HeadTruncation, TailTruncation, MiddleTruncation };

enum class TextAlign { Left, Center, Right };

}  // namespace ui
