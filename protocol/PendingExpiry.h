// End of life of pending block messages outside the expiry pass.
#pragma once

namespace nuvix {

class NuvixConnection;

// Destroys every pending message and empties the store, without reports.
// The store holds only the records' addresses, so whoever ends the store's
// use must free the records; the connection does so when it is destroyed.
void DropPendingMessages(NuvixConnection& connection);

}  // namespace nuvix
