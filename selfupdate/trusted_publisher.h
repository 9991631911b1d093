#pragma once
// The publisher whose signature a downloaded client must carry: the public
// key this build was configured with (MERIDAX_UPDATE_PUBLIC_KEY, or the key
// pair made for the build folder).

#include "selfupdate/release_signature.h"

namespace selfupdate {

// The PEM text embedded when the build was configured.
extern const char kTrustedPublisherPem[];

// Read once from kTrustedPublisherPem. Empty, trusting nothing, when it
// cannot be read.
const ReleaseKey& trustedPublisherKey();

}  // namespace selfupdate
