// Process-wide settings for the quirks of whisper.cpp and llama.cpp, linked into every test
// program that runs them (an object library: nothing references these, so an archive would
// drop them).

#include <cstdlib>

namespace {

// On an abort, each ggml copy would fork a debugger to print a backtrace unless its variable
// is set; a failing test should simply fail.
const bool noDebuggerBacktrace = [] {
  setenv("WSP_GGML_NO_BACKTRACE", "1", 0);
  setenv("LM_GGML_NO_BACKTRACE", "1", 0);
  return true;
}();

}  // namespace

// Read by LeakSanitizer in sanitizer builds. whisper.cpp frees a context whose model failed to
// load with a plain delete, so the weights it had already allocated stay behind (the refused
// truncated model of the tests); that is the library's leak, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:whisper_init_with_params_no_state\n"; }
