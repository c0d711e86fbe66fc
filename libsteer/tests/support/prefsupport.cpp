#include "support/prefsupport.h"

#include "os/csettingsos_qt.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qrtest {

std::vector<double> bcValues(const std::string& folder, const std::vector<std::string>& expressions)
{
    const std::string path = folder + "/calc.bc";
    {
        std::ofstream script(path);
        script << "scale=30\n";
        for (const std::string& e : expressions)
            script << e << "\n";
        script << "quit\n";
    }
    const ProgramResult result = runProgram({"bc", "-l", path});
    std::vector<double> values;
    if (!result.ok)
        return values;
    std::istringstream lines(result.output);
    std::string line, pending;
    while (std::getline(lines, line)) {
        // bc breaks long numbers with a backslash at the end of the line.
        if (!line.empty() && line.back() == '\\') {
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        values.push_back(std::stod(pending + line));
        pending.clear();
    }
    return values;
}

ProgramResult runProgram(const std::vector<std::string>& argv)
{
    ProgramResult result;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        result.output = "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        result.output = argv[0] + " could not be started";
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

std::map<std::string, std::string> iniAsPython(const std::string& path)
{
    // Qt writes "a/b/c" of group "a" as "b\c" under "[a]", bools as true/false, and quotes
    // texts that hold commas or leading/trailing blanks.
    const char* script = R"(
import configparser, re, sys
p = configparser.ConfigParser(interpolation=None, strict=True)
p.optionxform = str
with open(sys.argv[1], encoding='utf-8') as f:
    p.read_file(f)
for section in p.sections():
    for key, value in p.items(section):
        if value in ('true', 'false'):
            kind = 'bool'
        elif re.fullmatch(r'-?[0-9]+', value):
            kind = 'int'
            value = str(int(value))
        else:
            kind = 'text'
            if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
                value = value[1:-1]
        name = key.replace('\\', '/')
        # Qt keeps top-level keys in [General] and a group of that name in [%General].
        if section != 'General':
            name = section.replace('%General', 'General') + '/' + name
        print(name + '\t' + kind + ':' + value)
)";
    std::map<std::string, std::string> keys;
    const ProgramResult result = runProgram({"python3", "-c", script, path});
    if (!result.ok) {
        keys["error"] = "python3 failed: " + result.output;
        return keys;
    }
    size_t start = 0;
    while (start < result.output.size()) {
        size_t end = result.output.find('\n', start);
        if (end == std::string::npos)
            end = result.output.size();
        const std::string line = result.output.substr(start, end - start);
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            keys[line.substr(0, tab)] = line.substr(tab + 1);
        start = end + 1;
    }
    return keys;
}

std::string settingsFilePath()
{
    return CSettingsOs_Qt::iniFilePath().toStdString();
}

std::string dateOf(time_t when, const std::string& format)
{
    const ProgramResult result = runProgram({"date", "-d", "@" + std::to_string(static_cast<long long>(when)), "+" + format});
    std::string text = result.ok ? result.output : "date failed";
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace qrtest
