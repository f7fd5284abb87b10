#pragma once
// The logout work: the thread "DALogoutThread", which ends the player's login
// at the account service, and the host's start of it.
#include <cstdint>
#include <string>

#include "account/account_api.h"

namespace NorvoAccount {

void LogoutDruxAccountThread(void* pendingEvent);
// Maps one step's result onto the logout's final status; true when the
// thread may go on. failAuthStatus: the status a refusal of this step means.
bool ConvertToLogoutStatus(int32_t& finalStatus, ApiResult result, const char* step, int32_t failAuthStatus);
// The closing step of one run: clears the credentials of a finished logout
// and publishes the final status.
void PublishLogoutResult(int32_t& finalStatus, std::string& jwtKey);
// True on the logout thread itself, where a host callback must not wait for
// that thread.
bool IsOnLogoutThread();

// The checks before a logout start without logging: the first refusal's text
// and level, or null.
const char* LogoutStartRefusal(int& level);
bool CanStartLogoutSequenceImpl();
bool StartLogoutSequence();

}  // namespace NorvoAccount
