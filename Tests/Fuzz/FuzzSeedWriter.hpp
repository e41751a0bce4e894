#pragma once

// The frame of a program that writes fuzz seeds at build time: its one argument is the folder,
// files are written whole (their folders made as needed), and any failure is told on standard
// error with exit status 1.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace fuzzing {

inline void writeSeed(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// main's body: calls `write` with the folder named on the command line.
inline int writeSeeds(int argc, char** argv, const std::function<void(const std::filesystem::path&)>& write) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  try {
    write(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace fuzzing
