#include "support/net_game_processes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "support/machine_pace.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

// Lists a process the case starts, named by `program` and its `arguments`,
// in the roll that the case runner names (VESK_CASE_PROCESS_ROLL,
// scripts/case_processes.py): its case, directory and name, as soon as the
// directory is made, so that no directory of a case stopped meanwhile is
// missing.  A case the runner stops as hung, or that crashes, takes with it
// what it kept of its processes; the runner shows their last words from the
// files in that directory instead, named by process, and removes it.
static void add_to_case_process_roll(const std::string &directory, const std::string &program,
                                     const std::vector<std::string> &arguments)
{
    const char *roll = getenv("VESK_CASE_PROCESS_ROLL");
    if (!roll || !roll[0]) return;
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = program;
    for (const std::string &argument : arguments) name += " " + argument;
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
    const std::string line =
        (info ? std::string(info->test_suite_name()) + "." + info->name() : "") + "\t" + directory + "\t" + name + "\n";
    // One write of a line opened to append: the roll is this process's
    // alone, and a line is never split.
    const int fd = open(roll, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (write(fd, line.data(), line.size()) != (ssize_t)line.size())
        fprintf(stderr, "the case process roll %s could not be written: %s\n", roll, strerror(errno));
    close(fd);
}

// A new scratch directory for `program` started with `arguments`, listed in
// the case's roll before it is made: a case stopped between the two (a busy
// machine did) leaves no directory the runner does not know of.  A name
// listed and then found taken is listed again under another; the runner
// passes over a listed directory that was never made.
static bool make_process_directory(const std::string &program, const std::vector<std::string> &arguments,
                                   std::string *directory)
{
    const char *base = getenv("TMPDIR");
    if (!base || !base[0]) base = "/tmp";
    static std::atomic<uint32_t> made{0};
    std::random_device random;
    for (int32_t attempt = 0; attempt < 100; ++attempt)
    {
        char path[PATH_MAX];
        const int length = snprintf(path, sizeof(path), "%s/vesk_vesk_sim_process_%d_%u_%08x", base, (int)getpid(),
                                    (unsigned)++made, (unsigned)random());
        if (length < 0 || (size_t)length >= sizeof(path)) return false;
        add_to_case_process_roll(path, program, arguments);
        if (mkdir(path, 0700) == 0)
        {
            *directory = path;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// A new scratch directory linking the data directory's files, with
// preferences of its own.
static bool make_data_directory(const std::string &data_directory, const std::string &program,
                                const std::vector<std::string> &arguments, std::string *directory)
{
    if (!make_process_directory(program, arguments, directory)) return false;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(data_directory, error))
    {
        const std::string name = entry.path().filename();
        if (name == "films" || name == "saved games" || name == "preferences" || name == "vesk_sim_log.txt" ||
            name == "vesk_log.txt" || name == "vesk.lock")
            continue;
        fs::create_symlink(entry.path(), *directory + "/" + name, error);
    }
    fs::create_directory(*directory + "/preferences", error);
    return true;
}

bool vesk_sim_process::start_game(const std::string &bin, const std::string &data_directory)
{
    if (!make_data_directory(data_directory, "vesk", {}, &directory)) return false;
    std::error_code error;
    fs::copy_file(bin + "/vesk", directory + "/vesk", error);
    return !error && run({directory + "/vesk"});
}

// The value after `option` in `arguments`, or `otherwise`.
static int64_t option_value(const std::vector<std::string> &arguments, const char *option, int64_t otherwise)
{
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    return found != arguments.end() && found + 1 != arguments.end() ? atoll((found + 1)->c_str()) : otherwise;
}

// A network game ends when its ticks are done; its wall limit (by default
// counted from its start: the game's length and a minute) is only a net
// against a hang, far past what a slow machine or a paused test needs, unless
// the case gives its own.
static void add_wall_limit_net(std::vector<std::string> *arguments)
{
    const auto given = [&](const char *option) {
        return std::find(arguments->begin(), arguments->end(), option) != arguments->end();
    };
    if (given("--wall-limit") || !(given("--net-host") || given("--net-join") || given("--lobby"))) return;
    const int64_t ticks = option_value(*arguments, "--ticks", 9000) * option_value(*arguments, "--games", 1);
    arguments->insert(arguments->end(), {"--wall-limit", std::to_string(safety_net_seconds(ticks / 30 + 30))});
}

bool vesk_sim_process::start(const std::string &bin, const std::string &data_directory,
                             const std::vector<std::string> &arguments)
{
    if (!make_data_directory(data_directory, "vesk_sim", arguments, &directory)) return false;
    std::vector<std::string> all = {bin + "/vesk_sim", "--data", directory};
    all.insert(all.end(), arguments.begin(), arguments.end());
    add_wall_limit_net(&all);
    return run(all);
}

bool vesk_sim_process::start_program(const std::string &bin, const std::string &program,
                                     const std::vector<std::string> &arguments)
{
    if (!make_process_directory(program, arguments, &directory)) return false;
    std::vector<std::string> all = {bin + "/" + program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run(all);
}

bool vesk_sim_process::run(std::vector<std::string> all)
{
    const std::string out_path = directory + "/out.txt", err_path = directory + "/err.txt";
    // Its standard input is a pipe only this process writes (no other child inherits it).
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    pid = fork_ending_with_the_test();
    if (pid < 0)
    {
        close(in[0]);
        close(in[1]);
        return false;
    }
    if (pid == 0)
    {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in[0], 0) < 0) _exit(126);
        // Called from its own directory: the tool's log lands there, apart from the other processes'.
        if (chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char *> argv;
        for (std::string &argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    input = in[1];
    pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    return pidfd >= 0;
}

bool vesk_sim_process::send_line(const std::string &line)
{
    const std::string text = line + "\n";
    signal(SIGPIPE, SIG_IGN); // a program that ended makes the write fail, not the test
    return input >= 0 && write(input, text.data(), text.size()) == (ssize_t)text.size();
}

bool vesk_sim_process::wait(int32_t milliseconds)
{
    if (pid < 0) return true;
    pollfd ready = {pidfd, POLLIN, 0};
    poll(&ready, 1, milliseconds);
    // A last look, whatever the poll said (a signal, or the limit passed
    // while this process was stopped): the end may have come meanwhile.
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    exit_code = exit_code_of(status);
    close(pidfd);
    pid = -1;
    pidfd = -1;
    return true;
}

void vesk_sim_process::kill_now(void)
{
    if (pid < 0) return;
    kill(pid, SIGKILL);
    wait(10000);
}

std::string vesk_sim_process::out(void) const { return read_whole_file(directory + "/out.txt"); }
std::string vesk_sim_process::err(void) const { return read_whole_file(directory + "/err.txt"); }
std::string vesk_sim_process::log(void) const { return read_whole_file(directory + "/vesk_sim_log.txt"); }

std::vector<std::string> vesk_sim_process::hash_lines(void) const
{
    std::vector<std::string> lines;
    std::istringstream stream(out());
    for (std::string line; std::getline(stream, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

vesk_sim_process::~vesk_sim_process()
{
    kill_now();
    if (input >= 0) close(input);
    if (!directory.empty()) remove_directory_tree(directory.c_str());
}

// Binds a TCP socket to 127.0.0.1:`port` (0: the system's choice) and
// closes it; the port bound, or 0 when it was taken.
static uint16_t bindable_loopback_port(uint16_t port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    uint16_t bound = 0;
    if (s >= 0 && bind(s, (sockaddr *)&address, sizeof(address)) == 0 &&
        getsockname(s, (sockaddr *)&address, &length) == 0)
        bound = ntohs(address.sin_port);
    if (s >= 0) close(s);
    return bound;
}

// Below the range the system hands out as the local end of outgoing
// connections (ip_local_port_range): a port of that range, once closed, can
// be given to a player's own connection to the lobby, and the game's
// listener then finds it taken.
uint16_t free_loopback_port(void)
{
    int first_ephemeral = 32768, last_ephemeral = 0;
    if (FILE *range = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r"))
    {
        if (fscanf(range, "%d %d", &first_ephemeral, &last_ephemeral) != 2) first_ephemeral = 32768;
        fclose(range);
    }
    const int lowest = 10000;
    if (first_ephemeral <= lowest + 100) return bindable_loopback_port(0);
    static std::mt19937 random{std::random_device{}()};
    for (int32_t tries = 0; tries < 1000; ++tries)
        if (const uint16_t port = bindable_loopback_port((uint16_t)(lowest + random() % (first_ephemeral - lowest))))
            return port;
    return 0;
}

// Writes `text` into the file at `path` (the identity maps of a user namespace).
static bool write_text(const char *path, const std::string &text)
{
    const int fd = open(path, O_WRONLY);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
    if (fd >= 0) close(fd);
    return written;
}

bool enter_own_network(std::string *why)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWNET) != 0)
    {
        // Not root: root of a user namespace of its own, as this user outside it.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        {
            *why = std::string("no network namespace of its own: ") + strerror(errno);
            return false;
        }
        if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        {
            *why = "the user namespace's identity maps could not be written";
            return false;
        }
    }
    // A new namespace's loopback interface is down, and without a route a
    // send to the limited broadcast address (how the game looks for games)
    // fails with "network unreachable".
    if (system("ip link set lo up && ip route add default dev lo src 127.0.0.1") != 0)
    {
        *why = "the loopback interface and its route could not be set up (iproute2)";
        return false;
    }
    return true;
}
