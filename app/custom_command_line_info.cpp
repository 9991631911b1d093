#include "app/custom_command_line_info.h"

CCustomCommandLineInfo::~CCustomCommandLineInfo() = default;

void CCustomCommandLineInfo::ParseParam(std::string_view param, bool, bool) { app::parseParam(param, m_flags); }
