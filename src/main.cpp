#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <string_view>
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
    // Both streams write every byte, waiting for a slow reader even on a descriptor left
    // non-blocking, and keep a failed write instead of losing it. Standard output is held back in
    // blocks: lines meant for the same place as a child's output are flushed before the child
    // starts, and all of it is out before anything goes to standard error.
    platform::DescriptorOutput out(STDOUT_FILENO, platform::Buffering::Blocks);
    platform::DescriptorOutput err(STDERR_FILENO, platform::Buffering::Lines);
    err.stream().tie(&out.stream());
    // A reader of standard error that went away leaves the status as it is: there is nobody to
    // tell, so no further line is tried anywhere.
    const auto fail = [&err](std::string_view line, int status) {
        err.stream() << line;
        static_cast<void>(err.finish());
        return status;
    };
    try {
        platform::prepare_process();
        const std::vector<std::string> args(argv, argv + argc);
        auto parsed = workflow::parse_command_line(args, platform::environment_variable);
        records::Result<void> result;
        int success_status = 0;
        if (const auto* exit = std::get_if<workflow::ParserExit>(&parsed)) {
            if (exit->to_stderr) {
                return fail(exit->text, exit->status);
            }
            out.stream() << exit->text;
            success_status = exit->status;
        } else {
            result = workflow::run(std::get<workflow::Cli>(parsed), out.stream(), err.stream());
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
            return fail("kestrune: " + result.error().render() + '\n', 1);
        }
        return success_status;
    } catch (const std::bad_alloc&) {
        // Memory running out is a failure of this run, not a fault of the tool; the unwinding
        // has given back what the failed step held, so the line can be written as any other.
        return fail("kestrune: " + records::Error(platform::IoError::out_of_memory()).render() + '\n', 1);
    } catch (const std::exception& failure) {
        return fail(std::string("kestrune: internal failure: ") + failure.what() + '\n', 101);
    } catch (...) {
        return fail("kestrune: internal failure\n", 101);
    }
}
