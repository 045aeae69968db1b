#include <cerrno>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

#include "platform/io_error.h"
#include "platform/os.h"
#include "platform/output_stream.h"
#include "workflow/cli.h"
#include "workflow/run.h"

int main(int argc, char** argv) {
    using namespace kestrune;
    try {
        platform::prepare_process();
        // Held back in blocks, so much output takes few writes; lines meant for the same place as
        // a child's output are flushed before the child starts. A failed write is kept to end the
        // command with.
        platform::DescriptorOutput out(STDOUT_FILENO, platform::Buffering::Blocks);
        const std::vector<std::string> args(argv, argv + argc);
        auto parsed = workflow::parse_command_line(args, platform::environment_variable);
        records::Result<void> result;
        int success_status = 0;
        if (const auto* exit = std::get_if<workflow::ParserExit>(&parsed)) {
            if (exit->to_stderr) {
                std::cerr << exit->text << std::flush;
                return exit->status;
            }
            out.stream() << exit->text;
            success_status = exit->status;
        } else {
            result = workflow::run(std::get<workflow::Cli>(parsed), out.stream());
        }
        // Output that never arrived is a failure too; a subcommand's own failure comes first.
        if (auto written = out.finish(); result && !written) {
            // A reader that stops early (`| head`) has taken what it wanted: the status still
            // tells that not everything arrived, but a line about the broken pipe is only noise.
            if (written.error().code() == EPIPE) {
                return 1;
            }
            result = Unexpected{records::Error(std::move(written).error())};
        }
        if (!result) {
            std::cerr << "kestrune: " << result.error().render() << '\n' << std::flush;
            return 1;
        }
        return success_status;
    } catch (const std::bad_alloc&) {
        // Memory running out is a failure of this run, not a fault of the tool; the unwinding
        // has given back what the failed step held, so the line can be written as any other.
        std::cerr << "kestrune: " << records::Error(platform::IoError::out_of_memory()).render() << '\n' << std::flush;
        return 1;
    } catch (const std::exception& failure) {
        std::cerr << "kestrune: internal failure: " << failure.what() << '\n' << std::flush;
    } catch (...) {
        std::cerr << "kestrune: internal failure\n" << std::flush;
    }
    return 101;
}
