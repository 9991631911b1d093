#pragma once
// A store that cannot reach its database says so for the request at hand,
// so that the request gets 503 rather than the answer an empty result would
// give ("wrong password", "no session"): a device told to try again later
// keeps its login and its files. The mark is per thread, as a request is
// served on one thread from start to end.

namespace server {

// Called by a store whose database failed during this thread's call.
void noteStoreOutage();
// Whether the store failed on this thread since the last call; clears it.
bool takeStoreOutage();

}  // namespace server
