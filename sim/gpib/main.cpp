// trelwin-sim-gpib: a "++" GPIB controller on 127.0.0.1 for scripts and manual
// runs. Prints the port it listens on, then serves until stdin closes.
//   trelwin-sim-gpib [--port N] [--idn PAD[:SAD]=IDENTITY]...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "sim/gpib/gpib_sim.h"

int main(int argc, char** argv) {
    int port = 0;
    sim::GpibControllerSim ctl;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (a == "--idn" && i + 1 < argc) {
            std::string v = argv[++i];
            auto eq = v.find('=');
            std::string addr = v.substr(0, eq);
            std::string idn = eq == std::string::npos ? "TRELWIN,GPIB-SIM,0,1.0" : v.substr(eq + 1);
            int pad = std::atoi(addr.c_str());
            auto colon = addr.find(':');
            int sad = colon == std::string::npos ? 0 : std::atoi(addr.c_str() + colon + 1);
            if (pad < 0 || pad > 30 || !(sad == 0 || (sad >= 96 && sad <= 126))) {
                std::fprintf(stderr, "bad address: %s\n", addr.c_str());
                return 2;
            }
            ctl.attach(pad, sad, std::make_shared<sim::EchoIdnDevice>(idn));
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--idn PAD[:SAD]=IDENTITY]...\n", argv[0]);
            return 2;
        }
    }
    if (port < 0 || port > 65535 || !ctl.start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::cout << ctl.port() << std::endl;
    // Serve until whoever started us closes our input.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    ctl.stop();
    return 0;
}
