/*
 * Keeps one flag per thread; several failures noted before a take are reported once.
 */
#include "server/store_outage.h"

namespace server {
namespace {

thread_local bool t_outage = false;

}  // namespace

void noteStoreOutage() { t_outage = true; }

bool takeStoreOutage() {
  const bool outage = t_outage;
  t_outage = false;
  return outage;
}

}  // namespace server
