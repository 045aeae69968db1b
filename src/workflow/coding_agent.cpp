#include "workflow/coding_agent.h"

#include "platform/process.h"
#include "workflow/path_name.h"

namespace kestrune::workflow {

std::vector<std::string> coding_agent_arguments(std::string_view agent) {
    if (file_name(agent) == std::optional<std::string_view>("codex")) {
        return {"exec", "--ephemeral", "--sandbox", "workspace-write", "--approve-for-me", "-"};
    }
    return {};
}

records::Result<void> invoke_coding_agent(const std::string& root, const std::string& agent,
                                          std::string_view prompt) {
    platform::Command command;
    command.argv.push_back(agent);
    for (std::string& argument : coding_agent_arguments(agent)) {
        command.argv.push_back(std::move(argument));
    }
    command.directory = root;

    // The prompt travels only through the pipe: never as an argument, through a shell or in a
    // file that others could read.
    auto started = platform::Child::start(command, platform::Input::Pipe, platform::Output::Inherit);
    if (!started) {
        return Unexpected{records::Error::message("could not start coding agent '" + agent +
                                                  "': " + started.error().text() +
                                                  ". Install Codex or pass --agent PATH")};
    }
    platform::Child child = std::move(started).value();
    // On a failed write the agent is left to end on its own; nothing here waits for it.
    TRY(child.write_input(prompt));
    TRY_ASSIGN(const platform::ExitStatus status, child.wait());
    if (!status.success()) {
        return Unexpected{
            records::Error::message("coding agent '" + agent + "' exited with " + status.description())};
    }
    return {};
}

} // namespace kestrune::workflow
