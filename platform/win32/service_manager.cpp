// SPDX-License-Identifier: MIT
#include "platform/service_manager.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "base/utf.h"
#include "platform/win32/wide_text.h"

namespace korvane::platform {
namespace {

// Manages Windows services from outside and runs this process as one from inside. The outside
// calls open the service control manager, then the service, and after a start or stop request poll
// in WaitFor until the state settles. Run is the inside: it publishes a ServiceRun through
// currentRun and lends its thread to the dispatcher, which has ServiceMain called on another.
// ControlHandler turns a stop into a flag that the body polls through its callback, and Report
// tells the manager each new state. With one shared pointer, only one Run may be active at a time.
constexpr wchar_t kEventSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
// What the manager is told to allow for a stop: the responder ends within a pass of its
// worker and one poll of its owner.
constexpr DWORD kStopWaitHintMs = 5000;
// ServiceMain reports the pending start once, so this should cover everything the body does before
// its first stop check.
constexpr DWORD kStartWaitHintMs = 10000;
// How long start and stop wait for the service to get there.
constexpr auto kTransitionWait = std::chrono::seconds(30);

std::u16string Wide(const std::string& text) { return Utf8ToUtf16(text); }

// The default reads the last error at the call, so it suits only a failure that has just happened.
// Registry functions return their code instead of setting it, and a code saved earlier must be
// passed in as well.
Outcome Failure(const std::string& what, DWORD code = ::GetLastError()) {
    return Outcome::Failed(what + ": " + SystemMessage(code));
}

// Owns a service manager or service handle. A failed open may be stored as null: the bool test
// shows it and the destructor skips it. Copies are ruled out because each would close the handle
// again.
class CHandle {
public:
    explicit CHandle(SC_HANDLE handle) : handle(handle) {}
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    ~CHandle() {
        if (handle != nullptr) ::CloseServiceHandle(handle);
    }
    SC_HANDLE get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }

private:
    SC_HANDLE handle;
};

// These words appear both in Status and in the failure texts of WaitFor. An unlisted value is
// still shown, as in "state 9".
std::string StateText(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED:
            return "stopped";
        case SERVICE_START_PENDING:
            return "start pending";
        case SERVICE_STOP_PENDING:
            return "stop pending";
        case SERVICE_RUNNING:
            return "running";
        case SERVICE_CONTINUE_PENDING:
            return "continue pending";
        case SERVICE_PAUSE_PENDING:
            return "pause pending";
        case SERVICE_PAUSED:
            return "paused";
        default:
            return "state " + std::to_string(state);
    }
}

std::string StartTypeText(DWORD type) {
    switch (type) {
        case SERVICE_AUTO_START:
            return "automatic";
        case SERVICE_DEMAND_START:
            return "manual";
        case SERVICE_DISABLED:
            return "disabled";
        case SERVICE_BOOT_START:
            return "boot";
        case SERVICE_SYSTEM_START:
            return "system";
        default:
            return "start type " + std::to_string(type);
    }
}

// The system does not give the length it needs: a result equal to the buffer size means the path
// was cut off. The buffer therefore doubles, from 260 to 520 to 1040 characters, until the result
// is smaller.
std::u16string ProgramPath() {
    std::u16string path(MAX_PATH, u'\0');
    for (;;) {
        const DWORD got =
            ::GetModuleFileNameW(nullptr, AsWide(path.data()), static_cast<DWORD>(path.size()));
        if (got < path.size()) {
            path.resize(got);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Restart after a failure: twice at once (after 5 s), then after a minute; the count
// starts again after a day without failures. A start that fails with an exit code counts.
Outcome SetRecovery(SC_HANDLE service) {
    SC_ACTION actions[] = {
        {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    // In seconds, 86400 here, while the delays above are in milliseconds. Failures past the third
    // repeat the last action, so they wait a minute each.
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = static_cast<DWORD>(std::size(actions));
    failure.lpsaActions = actions;
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
        return Failure("the recovery actions were not set");
    }
    // Systems without this level (Wine) restart only a service that ended without a stop,
    // not one that reported a failed start.
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag) &&
        ::GetLastError() != ERROR_INVALID_LEVEL) {
        return Failure("the recovery actions were not set for a failed start");
    }
    return Outcome::Done();
}

// Lets the event viewer find the texts for this source's events. An existing key is opened and its
// values overwritten, so a repeated install refreshes the program path.
Outcome RegisterEventSource(const std::u16string& name, const std::u16string& program) {
    const std::u16string path =
        std::u16string(reinterpret_cast<const char16_t*>(kEventSourceKey)) + name;
    HKEY key = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, AsWide(path.c_str()), 0, nullptr, 0,
                                       KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return Failure("the event source was not registered", static_cast<DWORD>(status));
    }
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The program file itself is named as the holder of the message texts.
    status = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(program.c_str()),
                              static_cast<DWORD>((program.size() + 1) * sizeof(char16_t)));
    // One status serves both writes: the second runs only if the first succeeded, and the key is
    // closed before the result is judged, so neither failure leaks it.
    if (status == ERROR_SUCCESS) {
        status = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&types), sizeof types);
    }
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return Failure("the event source was not registered", static_cast<DWORD>(status));
    }
    return Outcome::Done();
}

Outcome RemoveEventSource(const std::u16string& name) {
    const std::u16string path =
        std::u16string(reinterpret_cast<const char16_t*>(kEventSourceKey)) + name;
    const LSTATUS status = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, AsWide(path.c_str()));
    // A missing key counts as removed, because a service may be installed without an event source.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return Failure("the event source was not removed", static_cast<DWORD>(status));
    }
    return Outcome::Done();
}

// Waits while the service is in `pending`; done when it reached `wanted`.
Outcome WaitFor(SC_HANDLE service, DWORD pending, DWORD wanted, const std::string& name) {
    // The steady clock keeps the limit at 30 seconds even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + kTransitionWait;
    SERVICE_STATUS status{};
    for (;;) {
        if (!::QueryServiceStatus(service, &status)) return Failure(name);
        if (status.dwCurrentState == wanted) return Outcome::Done();
        // Any state other than these two ends the wait at once, since the transition has gone
        // elsewhere. A start that drops back to stopped is thus reported within about 100 ms of
        // the change, not after the full 30 seconds.
        if (status.dwCurrentState != pending || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string why = name + " is " + StateText(status.dwCurrentState);
    // Only a code that the service itself set is worth showing. A body that returns 3 before its
    // first stop check yields "name is stopped (exit code 3; the event log says why)".
    if (wanted == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOPPED &&
        status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
        why += " (exit code " + std::to_string(status.dwServiceSpecificExitCode) +
               "; the event log says why)";
    }
    return Outcome::Failed(why);
}

class CWin32ServiceManager final : public IServiceManager {
public:
    // Registers the running program as an automatic service, or updates the entry if the name is
    // taken, so it can be repeated. If Configure fails, the service stays registered and the next
    // Install takes the update path. It does not start the service.
    Outcome Install(const ServiceDefinition& definition) override {
        CHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
        if (!manager) return Failure("the service control manager did not open");
        const std::u16string program = ProgramPath();
        // The quotes keep a path with blanks in one piece; without them the system could take the
        // part before a blank for the program.
        const std::u16string command = u"\"" + program + u"\" " + Wide(definition.arguments);
        const std::u16string name = Wide(definition.name);
        const std::u16string display = Wide(definition.displayName);
        CHandle service(::CreateServiceW(
            manager.get(), AsWide(name.c_str()), AsWide(display.c_str()), SERVICE_ALL_ACCESS,
            SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
            AsWide(command.c_str()), nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!service && ::GetLastError() == ERROR_SERVICE_EXISTS) {
            CHandle existing(
                ::OpenServiceW(manager.get(), AsWide(name.c_str()), SERVICE_ALL_ACCESS));
            if (!existing) return Failure(definition.name + " did not open");
            // A null here means "leave unchanged", unlike in CreateServiceW, where a null account
            // selects LocalSystem. An account or dependencies set since the first install
            // therefore survive.
            if (!::ChangeServiceConfigW(existing.get(), SERVICE_WIN32_OWN_PROCESS,
                                        SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                        AsWide(command.c_str()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr, AsWide(display.c_str()))) {
                return Failure(definition.name + " was not reconfigured");
            }
            return Configure(existing.get(), definition, program);
        }
        if (!service) return Failure(definition.name + " was not registered");
        return Configure(service.get(), definition, program);
    }

    Outcome Uninstall(const std::string& name) override {
        CHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager) return Failure("the service control manager did not open");
        const std::u16string wide = Wide(name);
        CHandle service(::OpenServiceW(manager.get(), AsWide(wide.c_str()),
                                       SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
        if (!service) return Failure(name + " did not open");
        SERVICE_STATUS status{};
        // The service is stopped first because deleting a running one only marks it, and the name
        // stays taken until it ends. If the state cannot be read, the stop is skipped and the
        // deletion is tried anyway.
        if (::QueryServiceStatus(service.get(), &status) &&
            status.dwCurrentState != SERVICE_STOPPED) {
            if (Outcome stopped = StopAndWait(service.get(), name); !stopped) return stopped;
        }
        if (!::DeleteService(service.get())) return Failure(name + " was not removed");
        // Comes last, so a failed stop or deletion leaves the event source in place for the
        // service that is still there.
        return RemoveEventSource(wide);
    }

    Outcome Start(const std::string& name) override {
        CHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager) return Failure("the service control manager did not open");
        const std::u16string wide = Wide(name);
        CHandle service(::OpenServiceW(manager.get(), AsWide(wide.c_str()),
                                       SERVICE_START | SERVICE_QUERY_STATUS));
        if (!service) return Failure(name + " did not open");
        if (!::StartServiceW(service.get(), 0, nullptr)) {
            const DWORD code = ::GetLastError();
            // Already running is no failure: WaitFor then finds the wanted state, or waits for a
            // start that someone else began.
            if (code != ERROR_SERVICE_ALREADY_RUNNING)
                return Failure(name + " did not start", code);
        }
        return WaitFor(service.get(), SERVICE_START_PENDING, SERVICE_RUNNING, name);
    }

    Outcome Stop(const std::string& name) override {
        CHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager) return Failure("the service control manager did not open");
        const std::u16string wide = Wide(name);
        // The query right is needed besides the stop right because StopAndWait polls the state
        // afterwards.
        CHandle service(::OpenServiceW(manager.get(), AsWide(wide.c_str()),
                                       SERVICE_STOP | SERVICE_QUERY_STATUS));
        if (!service) return Failure(name + " did not open");
        return StopAndWait(service.get(), name);
    }

    Result<ServiceStatus> Status(const std::string& name) override {
        CHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager) return Failure("the service control manager did not open");
        const std::u16string wide = Wide(name);
        CHandle service(::OpenServiceW(manager.get(), AsWide(wide.c_str()),
                                       SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
        if (!service) return Failure(name + " did not open");
        SERVICE_STATUS status{};
        if (!::QueryServiceStatus(service.get(), &status)) return Failure(name);
        ServiceStatus result;
        result.state = StateText(status.dwCurrentState);
        // The program's own code; the manager's codes (such as "never started") are no exit.
        result.exitCode = status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                              ? status.dwServiceSpecificExitCode
                              : 0;
        // The first call offers no buffer and is expected to fail; it serves to learn the size in
        // bytes. If it fails for another reason, `needed` stays 0 and the test below catches that.
        DWORD needed = 0;
        ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
        std::string config(needed, '\0');
        auto* data = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data());
        if (needed == 0 || !::QueryServiceConfigW(service.get(), data, needed, &needed)) {
            return Failure(name + ": its configuration was not read");
        }
        result.startType = StartTypeText(data->dwStartType);
        if (data->lpBinaryPathName != nullptr) {
            // The path lies in the same buffer as the structure, so it must be converted while
            // `config` still exists.
            result.command = Utf16ToUtf8(reinterpret_cast<const char16_t*>(data->lpBinaryPathName));
        }
        return result;
    }

    Outcome Run(const std::string& name, const ServiceBody& body) override;

private:
    // The settings that a new and an updated service have in common. It stops at the first failure
    // and leaves earlier steps in force. Without an event source in the definition, a source
    // registered before is not touched.
    static Outcome Configure(SC_HANDLE service, const ServiceDefinition& definition,
                             const std::u16string& program) {
        std::u16string description = Wide(definition.description);
        SERVICE_DESCRIPTIONW text{AsWide(description.data())};
        if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text)) {
            return Failure(definition.name + ": the description was not set");
        }
        if (Outcome recovery = SetRecovery(service); !recovery) return recovery;
        if (!definition.eventSource) return Outcome::Done();
        return RegisterEventSource(Wide(definition.name), program);
    }

    // Until the service's process has ended too, not only reported the stop: an uninstall
    // removes its program right after, which fails while the process still holds it.
    static Outcome StopAndWait(SC_HANDLE service, const std::string& name) {
        SERVICE_STATUS_PROCESS running{};
        DWORD needed = 0;
        HANDLE process = nullptr;
        if (::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<BYTE*>(&running), sizeof running, &needed) &&
            running.dwProcessId != 0) {
            process = ::OpenProcess(SYNCHRONIZE, FALSE, running.dwProcessId);
        }
        const auto waitForProcess = [process](Outcome outcome) {
            if (process == nullptr) return outcome;
            const DWORD ended = ::WaitForSingleObject(
                process, static_cast<DWORD>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(kTransitionWait)
                                 .count()));
            ::CloseHandle(process);
            if (outcome && ended != WAIT_OBJECT_0) {
                return Outcome::Failed("the service's process did not end");
            }
            return outcome;
        };
        SERVICE_STATUS status{};
        if (!::ControlService(service, SERVICE_CONTROL_STOP, &status)) {
            const DWORD code = ::GetLastError();
            if (code != ERROR_SERVICE_NOT_ACTIVE) {
                return waitForProcess(Failure(name + " did not stop", code));
            }
        }
        return waitForProcess(WaitFor(service, SERVICE_STOP_PENDING, SERVICE_STOPPED, name));
    }
};

// The dispatcher calls plain functions: the one service of this process lives here while it
// runs.
struct ServiceRun {
    std::u16string name;
    // Borrowed from Run's caller; it stays valid because Run does not return while the dispatcher
    // is at work.
    const ServiceBody* body = nullptr;
    SERVICE_STATUS_HANDLE handle = nullptr;
    // Written by the control handler and read by the body's callback on another thread, hence
    // atomic.
    std::atomic<bool> stopRequested{false};
    // The control handler's thread and the body's both report.
    std::mutex reporting;
    SERVICE_STATUS status{};
    // Counts on through the whole run. It is apart from `status` because the reported checkpoint
    // falls back to 0 in settled states.
    DWORD checkPoint = 0;
};
// ServiceMain has no context argument, so this is how it finds the run. It is set before the
// dispatcher starts and cleared after it returns.
ServiceRun* currentRun = nullptr;

// Fills in the whole status anew and sends it under the lock, so that reports from two threads do
// not mix. In a normal run the checkpoints go 1 for start pending, 0 for running, 2 for stop
// pending and 0 for stopped: the manager takes a rising number as progress.
void Report(ServiceRun& run, DWORD state, DWORD waitHint, DWORD exitCode = 0) {
    const std::lock_guard lock(run.reporting);
    run.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    run.status.dwCurrentState = state;
    // Stop and shutdown are accepted only while running, so the manager turns down a stop request
    // during the start.
    run.status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    // A code of 3 is sent as ERROR_SERVICE_SPECIFIC_ERROR with 3 beside it, which is the pair that
    // Status and WaitFor look for. Zero is sent as a plain success.
    run.status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    run.status.dwServiceSpecificExitCode = exitCode;
    run.status.dwWaitHint = waitHint;
    run.status.dwCheckPoint =
        state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? ++run.checkPoint : 0;
    ::SetServiceStatus(run.handle, &run.status);
}

// A service installed by a package gets its recovery actions here, once the manager's start
// is over (it holds its database during a start); failing to set them does not keep the
// service from running.
void SetOwnRecovery(const std::u16string& name) {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return;
    if (SC_HANDLE self = ::OpenServiceW(manager, AsWide(name.c_str()), SERVICE_CHANGE_CONFIG)) {
        (void)SetRecovery(self);
        ::CloseServiceHandle(self);
    }
    ::CloseServiceHandle(manager);
}

// Runs on the dispatcher's thread and must return quickly, so it only notes the request; the body
// ends in its own time.
DWORD WINAPI ControlHandler(DWORD control, DWORD /*type*/, LPVOID /*data*/, LPVOID context) {
    auto& run = *static_cast<ServiceRun*>(context);
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            run.stopRequested.store(true);
            // Has to be reported before returning: the stopping side's WaitFor begins once the
            // handler is done, and would give up if it still saw "running".
            Report(run, SERVICE_STOP_PENDING, kStopWaitHintMs);
            return NO_ERROR;
        // Nothing to send, as the manager already holds the last reported status.
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD /*argc*/, LPWSTR* /*argv*/) {
    ServiceRun& run = *currentRun;
    // The handle must be in place before the first Report. No stop can arrive earlier, because
    // controls are accepted only from the running state on.
    run.handle = ::RegisterServiceCtrlHandlerExW(AsWide(run.name.c_str()), ControlHandler, &run);
    if (run.handle == nullptr) return;
    Report(run, SERVICE_START_PENDING, kStartWaitHintMs);
    bool running = false;
    // The body's first stop check doubles as the sign that its start is complete, and only then is
    // the service reported as running. A body that returns without checking goes from start
    // pending straight to stopped, so the waiting Start fails and shows its exit code.
    const int code = (*run.body)([&run, &running] {
        if (!running) {
            running = true;
            Report(run, SERVICE_RUNNING, 0);
            SetOwnRecovery(run.name);
        }
        return run.stopRequested.load();
    });
    // Sent only after the body has returned, so its cleanup is over by then. A nonzero code makes
    // the stop count as a failure where the system supports the flag set in SetRecovery.
    Report(run, SERVICE_STOPPED, 0, static_cast<DWORD>(code));
}

// Blocks until the service has stopped, which is why `run` can live on this stack and `body` can
// be held by address.
Outcome CWin32ServiceManager::Run(const std::string& name, const ServiceBody& body) {
    ServiceRun run;
    run.name = Wide(name);
    run.body = &body;
    currentRun = &run;
    // The null entry marks the end of the table.
    SERVICE_TABLE_ENTRYW table[] = {{AsWide(run.name.data()), ServiceMain}, {nullptr, nullptr}};
    const BOOL dispatched = ::StartServiceCtrlDispatcherW(table);
    // Read at once, before another call can replace it; it is used only if the dispatcher failed.
    const DWORD code = ::GetLastError();
    currentRun = nullptr;
    if (!dispatched) {
        // This is what a start by hand from a console gives, so the text names the proper ways to
        // start.
        if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            return Outcome::Failed(
                "not started by the service control manager: use \"korvanectl service start\" "
                "or \"net start " +
                name + "\"");
        }
        return Failure("the service control dispatcher did not start", code);
    }
    // Says that the dispatcher ran, not that the body succeeded: the body's exit code goes to the
    // manager through Report.
    return Outcome::Done();
}

}  // namespace

std::unique_ptr<IServiceManager> CreateServiceManager() {
    return std::make_unique<CWin32ServiceManager>();
}

}  // namespace korvane::platform
