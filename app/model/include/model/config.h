// Settings of the model that are configuration rather than rules: the mail
// domains that identity building uses and the URL parser's built-in addresses.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace model {

struct Config {
  // Appended as "@<domain>" to an MSN ID typed without "@".
  std::string msnDefaultMailDomain = "msn.com";
  // The MSN network's mail domains: an IM address typed at one of them is
  // suggested as an MSN account.
  std::vector<std::string> msnMailDomains = {
      "hotmail.com",    "msn.com",      "live.com",     "passport.com", "windowslive.com",
      "hotmail.co.uk",  "hotmail.fr",   "hotmail.de",   "hotmail.it",   "hotmail.es",
      "live.co.uk",     "live.fr",      "live.de",      "live.it",      "live.ca"};
  // Appended as "@<domain>" to a Lotus or LCS ID typed without "@".
  std::string makerMailDomain = "korvi.com";
  // A messenger ID typed as an address "@<makerDomainName>." is cut at the "@"...
  std::string makerDomainName = "korvi";
  // ...unless it is "@<exemptRegionalMailDomain>", which stays whole.
  std::string exemptRegionalMailDomain = "korvi.co.jp";

  // The URL parser's offers while the user has no recent links of their own,
  // in this order; each is looked up in the "URLs" strings table first.
  std::vector<std::string> defaultURLs = {"http://www.korvi.com/", "http://www.photoshare.example/",
                                          "http://www.devicemaker.example/"};
  // Links through the maker's redirect service are never kept as recent links.
  std::string redirectHost = "rds.korvi.com";
  // How many recent links are kept.
  size_t maxStoredURLs = 20;
};

// The configuration in force. Safe to read from any thread.
std::shared_ptr<const Config> config();
// Replaces the configuration (start-up and tests); readers that already hold
// the previous one keep it until they let go.
void setConfig(Config config);

}  // namespace model
