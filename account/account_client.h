#pragma once
// Start-up and shutdown of the account client, together with the library's
// initialization: the account lock, and a full reset of the login state,
// cached strings and secrets.
namespace NorvoAccount {

// Shuts any earlier run down, then installs a fresh account lock.
bool InitializeDruxAccount();
// Ends the link and login work, resets the login state, wipes every cache and
// secret and deletes the account lock. Settings given before initialization
// survive.
void ShutdownDruxAccount();

}  // namespace NorvoAccount
