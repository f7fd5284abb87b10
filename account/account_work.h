#pragma once
// The account client's operations on its link, login and logout work that the
// upload's lifecycle and the auth-initialization sequences call: preparing,
// starting and finishing each kind of work, and the resets tied to them.
#include <atomic>
#include <cstdint>

namespace NorvoCore {
class ZThread;
}

namespace NorvoAccount {

// Link work ("DALinkThread").
bool PrepareAuthDruxAccount(bool prepare);
bool StartAuthDruxAccountAsync();
void FinishAuthDruxAccount();
bool ResetDruxAccountStatus();
// The link address while the link status is NotLinked or Linked, else null.
const char* GetDruxAccountURI();
// Forgets the account and CRM IDs of an earlier user.
bool ResetDruxAccountID();
// The link thread runs, is not being stopped and waits for the player.
bool IsDruxAccountLinkPending();
// Asks the waiting link thread for one more poll.
bool CheckDruxAccountLinkStatus();
// From an accepted check until the poll that serves it has answered.
bool IsDruxAccountLinkStatusChecking();

// Login and logout work ("DALoginThread", "DALogoutThread").
bool PrepareLoginSequence(bool prepare);
// The checks before a login start, each refusal logged. forAuthSeq: the start
// comes from the auth-initialization sequence.
bool CanStartLoginSequenceImpl(bool forAuthSeq);
// The same checks without logging: the first refusal's text and level, or null.
const char* LoginStartRefusal(bool forAuthSeq, int& level);
bool StartLoginSequenceImpl(bool forAuthSeq);
void FinishLoginSequence();
void FinishLogoutSequence();
// Set while the game's thread joins the login (logout) thread, in a finish or
// in a start that failed: a finish from a host callback inside that join (the
// host's join function, a log line) only asks the thread to stop.
std::atomic<bool>& LoginJoinInProgress();
std::atomic<bool>& LogoutJoinInProgress();
// A start's join of the thread it gave up on, with `joining` raised for its
// length; the result is ZThread::Join's.
int JoinWhileGuarded(std::atomic<bool>& joining, NorvoCore::ZThread& thread);

// Tells a live link, login or logout thread to stop, without joining it: the
// shutdown asks every worker first so that their requests' closing waits
// overlap, and only then finishes each. Asking again is harmless.
void RequestStopAccountWork();

}  // namespace NorvoAccount
