// The vesk-terminator program: its first output line, its state directory and its help.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Declared so that posix_spawn below can hand the child this test process's own environment.
extern char** environ;

namespace {

// Runs the program with `args`, its standard output on a pipe.
struct Program {
    // Stays -1 when the pipe or the spawn fails, and goes back to -1 after stop, so stop and the
    // destructor then neither signal nor wait.
    pid_t pid = -1;
    FILE* out = nullptr;

    // The child's standard output is the pipe's write end, and the child closes its copy of the
    // read end. VESK_TERMINATOR_PROGRAM becomes both argv[0] and the path to run. If the pipe
    // fails, the constructor returns with pid -1 and out null, so every read is empty.
    explicit Program(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        args.insert(args.begin(), VESK_TERMINATOR_PROGRAM);
        // These pointers point into the strings in args, which live until the constructor returns,
        // after posix_spawn has used them.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write end, or reading would never see end of file after the
        // child exits, and readAll would block.
        close(fds[1]);
        out = fdopen(fds[0], "r");
    }
    // fgets keeps the newline and reads at most 511 characters, so a longer line comes back in
    // several pieces. The result is empty only at end of file, on error, or when there is no
    // stream.
    std::string readLine() {
        char buffer[512];
        return (out != nullptr && std::fgets(buffer, sizeof buffer, out) != nullptr)
                   ? std::string(buffer)
                   : "";
    }
    std::string readAll() {
        std::string all;
        // A line read by fgets is never empty, so the first empty result marks the end of the
        // child's output.
        for (std::string line = readLine(); !line.empty(); line = readLine()) {
            all += line;
        }
        return all;
    }
    // A signal of 0 only waits for the child to exit by itself, which is used after readAll has
    // reached end of file. Returns the raw wait status for WIFEXITED and WEXITSTATUS, or 0 when
    // nothing was spawned. A second call does nothing.
    int stop(int signal) {
        if (pid > 0 && signal != 0) {
            kill(pid, signal);
        }
        int status = 0;
        if (pid > 0) {
            waitpid(pid, &status, 0);
        }
        if (out != nullptr) {
            fclose(out);
        }
        pid = -1;
        out = nullptr;
        return status;
    }
    // Kills and reaps a child that is still running, so that a failed assertion leaves no process
    // behind.
    ~Program() { stop(SIGKILL); }
};

TEST(TerminatorProgram, ListensOnAFreePortAndWritesItsAuthority) {
    // Naming the directory after the test's pid keeps concurrent runs from sharing state.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vesk-terminator-state-" + std::to_string(getpid()));
    // Port 0 lets the program pick a free port; the test learns the chosen port from the first
    // line of output.
    Program program({"--port", "0", "--state-dir", dir.string()});
    ASSERT_GT(program.pid, 0);
    const std::string first = program.readLine();
    const std::string prefix = "listening on 127.0.0.1:";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    ASSERT_TRUE(first.size() > prefix.size() + 1 && first.back() == '\n') << first;
    const std::string port = first.substr(prefix.size(), first.size() - prefix.size() - 1);
    ASSERT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << first;
    EXPECT_GT(std::stoi(port), 0);

    // ca.pem and ca.der hold the same certificate authority.
    std::ifstream pemFile(dir / "ca.pem");
    const std::string pem((std::istreambuf_iterator<char>(pemFile)),
                          std::istreambuf_iterator<char>());
    std::ifstream derFile(dir / "ca.der", std::ios::binary);
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(derFile)),
                                         std::istreambuf_iterator<char>());
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* fromPem = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(fromPem, nullptr);
    // d2i_X509 advances the pointer it is given, so it gets a copy and der is left as it is.
    const unsigned char* in = der.data();
    X509* fromDer = d2i_X509(nullptr, &in, static_cast<long>(der.size()));
    ASSERT_NE(fromDer, nullptr);
    // X509_cmp returns 0 when both files decode to the same certificate, and X509_check_ca returns
    // 1 for a certificate that marks itself as an authority.
    EXPECT_EQ(X509_cmp(fromPem, fromDer), 0);
    EXPECT_EQ(X509_check_ca(fromDer), 1);
    X509_free(fromPem);
    X509_free(fromDer);

    const int status = program.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::filesystem::remove_all(dir);
}

TEST(TerminatorProgram, ServesTheWholeCloudWithItsOptions) {
    Program program({"--site", VESK_SIM_SITES_DIR "/office.json", "--organisation", "org1=secret",
                     "--enrolment-code", "Ptoken=org1", "--admin", "a@b.c=pw", "--fault",
                     "rest-silence", "--fault", "rest-silence=2:30.5", "--fault",
                     "location-delay=0.5"});
    ASSERT_GT(program.pid, 0);
    // The four lines must come in this order. atoi reads the port digits after the prefix and
    // stops at the newline.
    for (const std::string prefix : {"listening on 127.0.0.1:", "udp on 127.0.0.1:",
                                     "https on 127.0.0.1:", "access point page on 127.0.0.1:"}) {
        const std::string line = program.readLine();
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        EXPECT_GT(std::atoi(line.c_str() + prefix.size()), 0) << line;
    }
    const int status = program.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminatorProgram, MalformedSettingsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Each malformed value exits with status 2, while a site file that cannot be loaded exits with
    // status 1.
    const Case cases[] = {
        {{"--organisation", "no-secret"}, 2},
        {{"--admin", "=pw"}, 2},
        {{"--fault", "no-such-fault"}, 2},
        {{"--fault", "location-delay=soon"}, 2},
        // A delay is the whole text, a number of seconds from 0 to a day.
        {{"--fault", "location-delay=5x"}, 2},
        {{"--fault", "location-delay=nan"}, 2},
        {{"--fault", "location-delay=-1"}, 2},
        {{"--fault", "location-delay=1e300"}, 2},
        // A silence window is FROM:TO, two such numbers, FROM before TO.
        {{"--fault", "rest-silence=5"}, 2},
        {{"--fault", "rest-silence=5:2"}, 2},
        {{"--fault", "rest-silence=5:5"}, 2},
        {{"--fault", "rest-silence=:5"}, 2},
        {{"--fault", "rest-silence=1:nan"}, 2},
        {{"--fault", "rest-silence=1:2:3"}, 2},
        {{"--site", "/no/such/site.json"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Program program(c.args);
        // Reads until the program exits and closes its output, so stop(0) only collects the
        // status.
        program.readAll();
        EXPECT_EQ(WEXITSTATUS(program.stop(0)), c.status);
    }
}

TEST(TerminatorProgram, HelpNamesItsOptions) {
    Program program({"--help"});
    const std::string help = program.readAll();
    EXPECT_NE(help.find("--port"), std::string::npos);
    EXPECT_NE(help.find("--state-dir"), std::string::npos);
    EXPECT_NE(help.find("--organisation"), std::string::npos);
    EXPECT_NE(help.find("--site"), std::string::npos);
    EXPECT_NE(help.find("--fault"), std::string::npos);
    EXPECT_NE(help.find("--help"), std::string::npos);
    const int status = program.stop(0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminatorProgram, UnknownOptionIsRefused) {
    Program program({"--no-such-option"});
    program.readAll();
    const int status = program.stop(0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
