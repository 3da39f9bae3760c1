// The stand-in's hostile pages: what a page that turned against the user, or a frame inside it,
// tries in order to reach the native side, other origins or the program's local pages. Each page
// reports what it could do with report(name, value) (POST /report on the application host).
#pragma once

#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace velto::e2e {

// Where the stand-in is: the application's origin and an origin of the same host on another port.
struct AttackOrigins {
  std::string app;         // "https://<application host>[:port]"
  std::string other_port;  // the application host on another port
};

// The dashboard of an attack scenario ("attack-frames", "attack-redirects", "attack-local",
// "attack-forged"); none for any other scenario.
std::optional<std::string> attack_scenario_page(const std::string& scenario,
                                                const AttackOrigins& origins);

// GET /attack/probe?name=<kind>&report=<origin>: the frame probe, reporting to <origin>;
// GET /attack/redirect?to=<address>: a server redirect to the address.
void add_attack_routes(httplib::Server& server);

}  // namespace velto::e2e
