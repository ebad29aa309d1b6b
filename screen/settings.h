// The two addresses the banner shows; each fits in 28 characters.
#pragma once

namespace ql {

struct BannerSettings {
  const char* mailingListAddress = "quillet-l@lists.quillet.org";
  const char* supportAddress = "support@quillet.org";
};

}  // namespace ql
