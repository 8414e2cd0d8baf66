#pragma once
// A file system that does every operation on the real one, records it as a step
// ("write codec.dat", "createBeside rescue", ...) and fails the steps a test
// names, or ends the process at one as a kill would. In place while it lives.
#include "platform/FileSystem.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace fakes {

class FaultyFileSystem : public platform::FileSystem {
  public:
    static constexpr int kKilled = 86; // exit code of a process ended at a step

    std::vector<std::string> steps;
    std::set<std::size_t> failAt;             // step numbers (from 0) that fail
    std::set<std::string> failSteps;          // steps that fail each time they come
    long dieAt = -1;                          // step number at which the process ends
    std::map<std::string, std::string> names; // how a path shows in a step

    FaultyFileSystem() : m_saved(platform::setFileSystem(this)) {}
    ~FaultyFileSystem() override { platform::setFileSystem(m_saved); }
    FaultyFileSystem(const FaultyFileSystem &) = delete;
    FaultyFileSystem &operator=(const FaultyFileSystem &) = delete;

    static platform::FileStatus injected() {
        return {platform::FileStatus::Failed, "Input/output error (injected)"};
    }

    enum class Fate { Run, Fail, Die };
    Fate step(const char *op, const std::string &path) {
        const std::size_t n = steps.size();
        steps.push_back(std::string(op) + " " + label(path));
        if (long(n) == dieAt)
            return Fate::Die;
        if (failAt.count(n) || failSteps.count(steps.back()))
            return Fate::Fail;
        return Fate::Run;
    }
    // The step recorded; the process ends there when told to. True: it fails.
    bool fails(const char *op, const std::string &path) {
        const Fate fate = step(op, path);
        if (fate == Fate::Die)
            ::_exit(kKilled);
        return fate == Fate::Fail;
    }
    static platform::FileStatus denied() {
        return {platform::FileStatus::Failed, "Permission denied (injected)"};
    }

    std::string label(const std::string &path) const {
        if (auto i = names.find(path); i != names.end())
            return i->second;
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    platform::FileStatus read(const std::string &path, std::string &bytes) override {
        if (fails("read", path))
            return injected();
        return m_real.read(path, bytes);
    }
    std::string resolve(const std::string &path) override { return m_real.resolve(path); }
    std::unique_ptr<platform::OutputFile> createBeside(const std::string &path,
                                                       platform::FileStatus &status) override {
        if (fails("createBeside", path)) {
            status = denied();
            return nullptr;
        }
        auto file = m_real.createBeside(path, status);
        if (!file)
            return nullptr;
        names[file->path()] = label(path) + "~tmp";
        return std::make_unique<File>(*this, std::move(file));
    }
    std::unique_ptr<platform::OutputFile> openExisting(const std::string &path,
                                                       platform::FileStatus &status) override {
        if (fails("openExisting", path)) {
            status = denied();
            return nullptr;
        }
        auto file = m_real.openExisting(path, status);
        if (!file)
            return nullptr;
        return std::make_unique<File>(*this, std::move(file));
    }
    platform::FileStatus replace(const std::string &from, const std::string &to) override {
        if (fails("replace", to))
            return injected();
        return m_real.replace(from, to);
    }
    platform::FileStatus moveNew(const std::string &from, const std::string &to) override {
        if (fails("moveNew", to))
            return injected();
        return m_real.moveNew(from, to);
    }
    platform::FileStatus remove(const std::string &path) override {
        if (fails("remove", path))
            return denied();
        return m_real.remove(path);
    }

  private:
    // A write that fails or is killed has done half of its bytes first.
    class File : public platform::OutputFile {
      public:
        File(FaultyFileSystem &fs, std::unique_ptr<platform::OutputFile> real)
            : m_fs(fs), m_real(std::move(real)) {}
        const std::string &path() const override { return m_real->path(); }
        platform::FileStatus write(std::string_view bytes) override {
            switch (m_fs.step("write", path())) {
            case Fate::Die:
                m_real->write(bytes.substr(0, bytes.size() / 2));
                ::_exit(kKilled);
            case Fate::Fail:
                m_real->write(bytes.substr(0, bytes.size() / 2));
                return {platform::FileStatus::Failed, "No space left on device (injected)"};
            case Fate::Run:
                break;
            }
            return m_real->write(bytes);
        }
        platform::FileStatus reserve(std::uint64_t size) override {
            return simple("reserve", [&] { return m_real->reserve(size); });
        }
        platform::FileStatus truncate(std::uint64_t size) override {
            return simple("truncate", [&] { return m_real->truncate(size); });
        }
        platform::FileStatus sync() override {
            return simple("sync", [&] { return m_real->sync(); });
        }
        platform::FileStatus close() override {
            const Fate fate = m_fs.step("close", path());
            if (fate == Fate::Die)
                ::_exit(kKilled);
            const platform::FileStatus st = m_real->close();
            return fate == Fate::Fail ? injected() : st;
        }
        bool keptOwnerOrGroup() const override { return m_real->keptOwnerOrGroup(); }

      private:
        template <class Op> platform::FileStatus simple(const char *op, Op run) {
            if (m_fs.fails(op, path()))
                return injected();
            return run();
        }
        FaultyFileSystem &m_fs;
        std::unique_ptr<platform::OutputFile> m_real;
    };

    platform::FileSystem &m_real = platform::systemFileSystem();
    platform::FileSystem *m_saved;
};

} // namespace fakes
