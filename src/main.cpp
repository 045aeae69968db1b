#include <exception>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "platform/os.h"
#include "workflow/cli.h"
#include "workflow/run.h"

int main(int argc, char** argv) {
    using namespace kestrune;
    try {
        platform::prepare_process();
        const std::vector<std::string> args(argv, argv + argc);
        auto parsed = workflow::parse_command_line(args, platform::environment_variable);
        if (const auto* exit = std::get_if<workflow::ParserExit>(&parsed)) {
            (exit->to_stderr ? std::cerr : std::cout) << exit->text << std::flush;
            return exit->status;
        }
        const records::Result<void> result = workflow::run(std::get<workflow::Cli>(parsed), std::cout);
        std::cout.flush();
        if (!result) {
            std::cerr << "kestrune: " << result.error().render() << '\n' << std::flush;
            return 1;
        }
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "kestrune: internal failure: " << failure.what() << '\n' << std::flush;
    } catch (...) {
        std::cerr << "kestrune: internal failure\n" << std::flush;
    }
    return 101;
}
