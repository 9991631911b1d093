/*
 * Hands each argument to update::parseParam along with m_flags.
 */
#include "app/custom_command_line_info.h"

CCustomCommandLineInfo::~CCustomCommandLineInfo() = default;

void CCustomCommandLineInfo::ParseParam(std::string_view param, bool, bool) { update::parseParam(param, m_flags); }
