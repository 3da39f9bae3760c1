// The stand-in's pages for the page commands, window titles, page scripts and deep links: each
// scenario's /dashboard and the further pages they load.
#pragma once

#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace velto::e2e {

// A page of the stand-in: the body, then a script with report(name, value) and withApi(fn).
std::string stand_in_page(const std::string& body, const std::string& script,
                          const std::string& title = "");

// /dashboard for one of these scenarios, or none for another scenario.
std::optional<std::string> command_scenario_page(const std::string& scenario, int port);

// The further pages these scenarios load (same origin as /dashboard).
void add_command_routes(httplib::Server& server);

}  // namespace velto::e2e
