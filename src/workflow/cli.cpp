#include "workflow/cli.h"

namespace kestrune::workflow {

std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args,
                                                 const Environment& environment) {
    (void)environment;
    if (args.size() == 2 && args[1] == "--version") {
        return ParserExit{0, false, "kestrune 0.1.0\n"};
    }
    return ParserExit{2, true, "error: the command-line parser is not built yet\n"};
}

} // namespace kestrune::workflow
