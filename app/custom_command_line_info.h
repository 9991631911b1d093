#pragma once
// The program's command-line parser: "b" and "e", with or without a leading
// "/" or "-", exactly and case-sensitively; every other argument, file names
// included, is ignored.

#include <string_view>

#include "platform/gui/win_app.h"
#include "update/command_line.h"

class CCustomCommandLineInfo : public platform::CCommandLineInfo {
 public:
  ~CCustomCommandLineInfo() override;
  // Replaces the base handling altogether: the base would take a plain
  // argument as a file to open.
  void ParseParam(std::string_view param, bool isFlag, bool isLast) override;

  update::CommandLineFlags m_flags;  // e flag and b flag, both false at first
};
