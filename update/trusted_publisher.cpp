/*
 * Parses the PEM text once, on first use, and shares the key.
 */
#include "update/trusted_publisher.h"

namespace update {

const ReleaseKey& trustedPublisherKey() {
  static const ReleaseKey key = ReleaseKey::fromPublicPem(kTrustedPublisherPem);
  return key;
}

}  // namespace update
