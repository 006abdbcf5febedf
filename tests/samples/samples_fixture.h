// A fresh data directory per test, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "samples/samples.h"
#include "support/files.h"

namespace orv::samples::testing {

namespace fs = std::filesystem;

// What a command's answer shows the page: its value, or its error text.
inline std::string text_of(const Result<std::string>& out) { return out ? out.value() : out.error().message; }

using test_support::file_mode;
using test_support::read_file;
using test_support::write_file;

// A Sample line as the store writes it.
inline std::string line(const std::string& id, std::uint64_t ts, const std::string& text = "t",
                        const std::string& source = "Notes") {
  Sample s;
  s.id = id;
  s.ts = ts;
  s.source = source;
  s.reading = "high";
  s.correction = "low";
  s.text = text;
  s.scorer = "heuristic-v1";
  return write_sample_json(s) + "\n";
}

class SamplesDir : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = root_ / "data";
    file_ = data_ / "feedback" / "samples.jsonl";
  }

  // A journal with exactly these bytes.
  void journal(const std::string& bytes) {
    fs::create_directories(file_.parent_path());
    write_file(file_, bytes);
  }

  // The ids feedback_list answers, in its order.
  std::vector<std::string> listed_ids() {
    auto out = feedback_list(data_);
    EXPECT_TRUE(out.ok());
    std::vector<std::string> ids;
    for (const auto& e : nlohmann::json::parse(text_of(out))) ids.push_back(e.at("id").get<std::string>());
    return ids;
  }

  Sample good(const std::string& text = "A text.") {
    Sample s;
    s.source = "Notes";
    s.reading = "high";
    s.correction = "low";
    s.text = text;
    return s;
  }

  test_support::TempDir tmp_{"orv-samples-"};
  fs::path root_ = tmp_.path(), data_, file_;
};

}  // namespace orv::samples::testing
