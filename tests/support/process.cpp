/*
 * Starts child processes under controlled conditions and handles the scratch files they work on.
 * Both launchers build the environment before the fork, point the child's standard streams at
 * pipes or files, and end in exec_child, which never returns. run_program then feeds and drains
 * the pipes and reaps the child itself, while spawn_program hands back a pid that the caller reaps
 * with wait_program, using program_ended to look without reaping. The emulator command is parsed
 * once and shared by later calls.
 */
#include "support/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

temp_dir::temp_dir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string that holds
    // the whole path.
    std::string templ = (fs::temp_directory_path() / "fourier-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

temp_dir::~temp_dir() {
    // Errors go to ec, because an exception leaving a destructor would end the whole test run.
    std::error_code ec;
    // Tests may leave read-only files or directories behind.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + p.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

std::vector<std::string> child_environment(const run_options& o) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // The prefixes are dropped only from inherited entries. A test can still pass such a
        // variable through set_env, which is appended below without this filter.
        if (name.rfind("FOR_", 0) == 0 || name.rfind("TBK_", 0) == 0 || name.rfind("FORT", 0) == 0) continue;
        bool drop = false;
        for (const auto& u : o.unset_env) drop = drop || name == u;
        // The inherited entry is dropped here so that the name does not appear twice once set_env
        // is appended. A name in both lists ends up set.
        for (const auto& s : o.set_env) drop = drop || name == s.first;
        if (!drop) env.push_back(entry);
    }
    for (const auto& s : o.set_env) env.push_back(s.first + "=" + s.second);
    return env;
}

// Whether `path` is an ELF program for the processor the tests were built
// for while they run under an emulator (the host kernel cannot start it).
bool needs_emulator(const std::string& path) {
    // In a native build the answer is no before any file is touched.
    if (emulator_prefix().empty()) return false;
    // Only a regular file is opened: an argument may name a FIFO, whose
    // open would wait for a writer that never comes.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char header[20] = {};
    const bool whole = read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
    close(fd);
    constexpr unsigned em_aarch64 = 183;
    // Bytes 18 and 19 hold the ELF machine number, low byte first: 0xB7 0x00 gives 183. A file
    // shorter than 20 bytes is never a match.
    return whole &&
           std::memcmp(header,
                       "\x7f"
                       "ELF",
                       4) == 0 &&
           (header[18] | (header[19] << 8)) == em_aarch64;
}

// Runs in the forked child and leaves only through execve or _exit, so the parent's cleanup code
// is not run a second time. A failed chdir or execve shows up as exit status 127. Because chdir
// comes first, a relative program path is looked up from o.cwd, and execve does not search PATH.
[[noreturn]] void exec_child(const std::string& program, const run_options& o, const std::vector<std::string>& env) {
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(127);
    // Holds pointers into program, o.args and the static emulator words, not copies, so those
    // strings must stay unchanged until execve.
    std::vector<char*> argv;
    // A built program, started directly or named as the command of a host
    // tool (prlimit, setpriv), goes through the emulator.
    const auto add = [&argv](const std::string& word) {
        if (needs_emulator(word))
            for (const auto& e : emulator_prefix()) argv.push_back(const_cast<char*>(e.c_str()));
        argv.push_back(const_cast<char*>(word.c_str()));
    };
    add(program);
    for (const auto& a : o.args) add(a);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // The child starts with default signal dispositions and an empty mask,
    // whatever the test runner inherited (a runner started by nohup, or in
    // the background of a script, has some of them ignored, and an ignored
    // signal stays ignored across exec).
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

} // namespace

const std::vector<std::string>& emulator_prefix() {
    // FOURIER_TEST_EMULATOR: the cross build's emulator command, its words
    // separated by '|'.
    static const std::vector<std::string> prefix = [] {
        std::vector<std::string> words;
#ifdef FOURIER_TEST_EMULATOR
        const std::string words_text = FOURIER_TEST_EMULATOR;
        std::size_t from = 0;
        while (from < words_text.size()) {
            // For "run|-L|dir" the bars are at 3 and 6, and the last search is capped at the size,
            // 10, giving the words run, -L and dir. Empty words are skipped.
            const std::size_t bar = std::min(words_text.find('|', from), words_text.size());
            if (bar > from) words.push_back(words_text.substr(from, bar - from));
            from = bar + 1;
        }
#endif
        return words;
    }();
    return prefix;
}

bool under_emulator() { return !emulator_prefix().empty(); }

run_result run_program(const std::string& program, const run_options& o) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original descriptors out of the new program, while the dup2 copies
    // on 0, 1 and 2 stay open. Otherwise the child would hold the write end of its own input and
    // never see its end.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    auto env = child_environment(o);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        exec_child(program, o, env);
    }
    // The parent must give up the child's ends: with its own copy of a write end still open,
    // reading would never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A child may exit without reading its input. The write then fails with an error instead of
    // killing the test runner. The setting remains in force after the return.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    if (o.stdin_data.empty()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    run_result r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.timeout_seconds);
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
        // The 100 ms limit wakes the loop even when the child is silent, so that the deadline is
        // still checked. After a timeout the output gathered so far is kept, and the result shows
        // SIGKILL with exit_status -1.
        int ready = poll(fds, static_cast<nfds_t>(n), 100);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (ready <= 0) continue;
        for (int i = 0; i < n; ++i) {
            // A closed pipe reports POLLHUP or POLLERR unasked, so any event counts, and the read
            // or write below finds out which it was.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_pipe[1]) {
                ssize_t w = write(in_pipe[1], o.stdin_data.data() + written, o.stdin_data.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // A failed write is treated like a finished one: the child no longer reads, but
                // its output is still collected.
                if (w < 0 || written == o.stdin_data.size()) {
                    close(in_pipe[1]);
                    in_pipe[1] = -1;
                }
                continue;
            }
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                if (fds[i].fd == out_pipe[0])
                    out_open = false;
                else
                    err_open = false;
            } else if (fds[i].fd == out_pipe[0]) {
                r.out.append(buf, static_cast<std::size_t>(got));
            } else {
                r.err.append(buf, static_cast<std::size_t>(got));
            }
        }
    }
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and also gives its resource usage, whose ru_maxrss is in KiB on Linux.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    if (WIFEXITED(status))
        r.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    r.peak_rss_kib = usage.ru_maxrss;
    return r;
}

int spawn_program(const std::string& program, const run_options& o, const fs::path& out_path,
                  const fs::path& err_path) {
    auto env = child_environment(o);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The files are opened before exec_child changes directory, so relative output paths refer
        // to the caller's directory, not to o.cwd. A failed open ends the child with 127 rather
        // than throwing in the parent.
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.empty() ? "/dev/null" : out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.empty() ? "/dev/null" : err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        exec_child(program, o, env);
    }
    return pid;
}

bool program_ended(int pid) {
    siginfo_t info{};
    // WNOWAIT leaves the status for wait_program. With WNOHANG the call also succeeds while the
    // child is running, leaving si_pid zero, hence the comparison.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int wait_program(int pid, int* sig) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    *sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace test_support
