#pragma once
// The link thread "DALinkThread". Its only outputs are the link status, the
// link-address and CRM ID caches and the account type.
namespace NorvoAccount {

// Thread entry; the argument is the account lock the starter found, which
// stays in place for as long as the thread may use it.
void AuthDruxAccountThread(void* accountLock);
// The caller runs on the link thread (inside a host callback of one of its
// log lines).
bool IsOnLinkThread();

}  // namespace NorvoAccount
