// SPDX-License-Identifier: BSD-3-Clause
#include "CliTestSupport.h"

#include "SampleFrame.h"

#include <OpenImageIO/imageio.h>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clitest {

namespace fs = std::filesystem;

namespace {

/// A new folder under the system's temporary folder (TMPDIR honoured).
fs::path
makeTempFolder(const char* prefix)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

std::string
slurp(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// argv for execv: the strings' addresses and a null.
std::vector<char*>
pointers(std::vector<std::string>& strings)
{
    std::vector<char*> argv;
    for (auto& a : strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace

RunResult
runNerivo(
    const std::vector<std::string>& args, const std::string& pluginPath, const RunLimits& limits)
{
    // The child's output goes to files rather than pipes: no risk of a full pipe blocking it
    // while the parent waits.
    const fs::path folder = makeTempFolder("nerivo-run");
    const fs::path outFile = fs::path(folder) / "stdout";
    const fs::path errFile = fs::path(folder) / "stderr";

    std::vector<std::string> argvText { NERIVO_EXE };
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers(argvText);

    pid_t child = ::fork();
    if (child == 0) {
        int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        if (limits.fileSize) {
            struct rlimit limit {
                limits.fileSize, limits.fileSize
            };
            ::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(126);
        }
        if (limits.unprivileged && ::geteuid() == 0) {
            const struct passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                ::_exit(126);
        }
        if (pluginPath.empty())
            ::unsetenv("OFX_PLUGIN_PATH");
        else
            ::setenv("OFX_PLUGIN_PATH", pluginPath.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    RunResult result;
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = slurp(outFile);
    result.err = slurp(errFile);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return result;
}

void
expectOneErrorLine(const RunResult& r, const std::string& words)
{
    EXPECT_GT(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.rfind("nerivo: error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not exactly one line:\n" << r.err;
    EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
}

Child
startNerivo(const std::vector<std::string>& args)
{
    std::vector<std::string> argvText { NERIVO_EXE };
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers(argvText);
    pid_t child = ::fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
            ::_exit(126);
        ::unsetenv("OFX_PLUGIN_PATH");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return { child };
}

int
Child::signalAndWait(int signal)
{
    int status = 0;
    if (pid > 0) {
        ::kill(pid, signal);
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    return status;
}

Picture
readPicture(const std::string& path)
{
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in)
        throw std::runtime_error("cannot open " + path + ": " + OIIO::geterror());
    const OIIO::ImageSpec& spec = in->spec();
    Picture picture;
    picture.width = spec.width;
    picture.height = spec.height;
    picture.channels = spec.nchannels;
    picture.format = spec.format;
    picture.pixels.resize(static_cast<std::size_t>(spec.width) * spec.height * spec.nchannels);
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, picture.pixels.data()))
        throw std::runtime_error("cannot read " + path + ": " + in->geterror());
    return picture;
}

void
writePicture(const std::string& path, int width, int height, const float* rgba, OIIO::TypeDesc type,
    bool straightAlpha)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out)
        throw std::runtime_error("no writer for " + path);
    OIIO::ImageSpec spec(width, height, 4, type);
    spec.alpha_channel = 3;
    if (straightAlpha)
        spec.attribute("oiio:UnassociatedAlpha", 1);
    if (!out->open(path, spec) || !out->write_image(OIIO::TypeDesc::FLOAT, rgba) || !out->close())
        throw std::runtime_error("cannot write " + path + ": " + out->geterror());
}

Picture
premultiplied(Picture picture)
{
    for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            picture.pixels[i + c] *= picture.pixels[i + 3];
    }
    return picture;
}

double
maxDifference(const Picture& a, const Picture& b)
{
    if (a.width != b.width || a.height != b.height || a.channels != b.channels)
        return std::numeric_limits<double>::infinity();
    double worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(a.pixels[i]) - b.pixels[i]));
    return worst;
}

std::vector<float>
samplePixels(int width, int height, bool premultiplied)
{
    std::vector<float> pixels = nerivo::cli::makeSampleFrame(width, height).pixels;
    if (premultiplied) {
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            for (int c = 0; c < 3; ++c)
                pixels[i + c] *= pixels[i + 3];
        }
    }
    return pixels;
}

std::vector<std::string>
listFolder(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void
ScratchTest::SetUp()
{
    _dir = makeTempFolder("nerivo-cli-test");
}

void
ScratchTest::TearDown()
{
    std::error_code ec;
    if (!_dir.empty())
        fs::remove_all(_dir, ec);
}

} // namespace clitest
