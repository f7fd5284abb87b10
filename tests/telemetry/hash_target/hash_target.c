/* A module for the executable hash to find by name and read. */
__declspec(dllexport) int norvo_hash_target_marker(void) { return 7; }
