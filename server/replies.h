#pragma once
// How scripts answer: short text replies (every refusal of the server is
// one), and the session cookie that carries a login from the update check to
// the requests after it, with the one refusal of a request that needs a
// login and has none. Files go out through file_reply.h.

#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>

#include "server/session_store.h"

namespace server {

inline constexpr std::string_view kSessionCookie = "MERIDAX_SESSION";

// The session id the request's cookie carries (not checked against the
// store); empty when it carries none.
std::string sessionIdOf(const httplib::Request& request);
// Starts the session `id` on the client's side.
void setSessionCookie(httplib::Response& response, const std::string& id);
// Tells the client to drop its session cookie.
void clearSessionCookie(httplib::Response& response);

// A short text reply; every refusal of the server is one of these.
void replyText(httplib::Response& response, int status, const std::string& text);
// The refusal of a request that needs a login and has none live.
void replyNoSession(httplib::Response& response);

// Runs `script` for a request within a live login, with a copy of its
// session, so the script's own work (files, accounts) holds no lock of the
// store; a request whose cookie names no live session gets replyNoSession
// and `script` never runs. `change`, when given, alters the stored session
// before `script` sees it; it must not call back into the store, and may run
// twice (SessionStore::use), so it only sets values.
void withSession(SessionStore& sessions, const httplib::Request& request, httplib::Response& response,
                 const std::function<void(const Session&)>& script,
                 const std::function<void(Session&)>& change = nullptr);

}  // namespace server
