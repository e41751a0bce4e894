// What the desktop's own libraries keep until the process ends, which the leak checker of
// sanitizer builds would otherwise report as ours: fontconfig's caches, held by Qt's font
// database, and the pending D-Bus call that the accessibility library keeps for an application
// that never answered (the hung-application test leaves one behind on purpose).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:dbind_send_and_allow_reentry\n";
}

// Those blocks are allocated inside libraries built without frame pointers: only the slow
// unwinder reaches the accessibility library's frame that the suppression names.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
