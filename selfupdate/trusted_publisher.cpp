/*
 * Parses the embedded PEM on first call; later calls share that key.
 */
#include "selfupdate/trusted_publisher.h"

namespace selfupdate {

const ReleaseKey& trustedPublisherKey() {
  static const ReleaseKey key = ReleaseKey::fromPublicPem(kTrustedPublisherPem);
  return key;
}

}  // namespace selfupdate
