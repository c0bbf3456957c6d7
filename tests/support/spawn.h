// Starting one of the suite's programs as a child process, the way a person starts it in a
// terminal of its own: a clean QIV_ environment with the variables the test gives, no standard
// input, its output in files of the folder it runs in.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qiv::test {

struct ChildOutput {
    // Standard error goes to "err.txt" in the folder; with `merged`, after the standard output in
    // "out.txt"; with a pipe's write end, into the pipe.
    bool merged = false;
    int err_pipe = -1;
};

// Runs `program` in `dir` with the environment of this process less its QIV_ variables and
// XDG_RUNTIME_DIR, plus `vars` ("NAME=value"). The child's process id, or -1 when it cannot start.
// `args` follow the program's name on its command line.
inline pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& dir, const std::vector<std::string>& vars,
                           ChildOutput output = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("QIV_", 0) == 0 || v.rfind("XDG_RUNTIME_DIR=", 0) == 0) continue;
        env.push_back(v);
    }
    env.insert(env.end(), vars.begin(), vars.end());
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string prog = program, out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
    std::vector<std::string> words = args;
    std::vector<char*> argv{prog.data()};
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (output.err_pipe >= 0)
        posix_spawn_file_actions_adddup2(&fa, output.err_pipe, 2);
    else if (output.merged)
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

inline pid_t spawn_program(const std::string& program, const std::filesystem::path& dir,
                           const std::vector<std::string>& vars, ChildOutput output = {}) {
    return spawn_program(program, {}, dir, vars, output);
}

// Waits for a child: its exit status, or -1 when it did not exit normally.
inline int wait_exit(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qiv::test
