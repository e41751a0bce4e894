// Nothing of its own: the targets that compile it precompile the headers that every test or
// every benchmark shares (DORVIK_TEST_HEADERS and DORVIK_BENCHMARK_HEADERS in
// cmake/DorvikHelpers.cmake).
