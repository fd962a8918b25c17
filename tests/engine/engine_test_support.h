// Helpers shared by the engine's tests: whole-file I/O and failure texts.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "expect_failure.h"
#include "test_folders.h"

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}


#ifndef _WIN32
// Runs `child` in a forked process and returns the text it returned, for
// checks that change what the process may do (its user, its address space).
inline std::string textFromChildProcess(const std::function<std::string()>& child) {
    int channel[2];
    if (pipe(channel) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        const std::string text = child();
        const ssize_t ignored = write(channel[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(got));
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}
#endif
