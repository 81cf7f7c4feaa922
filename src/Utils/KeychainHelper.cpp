#include "Utils/KeychainHelper.h"

#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Platform.h"
#include "Runtime/SerialQueue.h"
#include "Utils/UuidText.h"

namespace wistrel::KeychainHelper {

namespace {

std::mutex& installIdMutex() {
    static std::mutex mutex;
    return mutex;
}

// Every secret-store call of the process, in order: a move of a user-defaults
// value can never land after a newer write of the same item.
SerialQueue& storeWorker() {
    // Never destroyed: a job stuck on the keyring at exit holds up nothing.
    static auto* worker = new SerialQueue;
    return *worker;
}

// A read of the secret store in flight and the callers waiting for it.
struct Lookup {
    std::vector<std::function<void(std::string)>> waiters;
};

struct Entry {
    std::optional<std::string> value;  // the known answer
    std::uint64_t writes = 0;          // counts writes, so an older answer never replaces a newer value
    bool legacyUnmoved = false;        // the value lies in user defaults only
    std::shared_ptr<Lookup> lookup;
};

// What is known of the credentials of one secret store. The lock is held for
// field accesses only, never across a call to a store or a caller.
struct Memory {
    std::mutex mutex;
    std::condition_variable written;
    int writesInFlight = 0;
    std::weak_ptr<SecretStore> store;
    std::uint64_t generation = 0;  // changes whenever what is known is dropped
    std::map<std::string, Entry> entries;
};

Memory& memory() {
    static auto* known = new Memory;
    return *known;
}

// The ports a secret-store job uses, and the memory it reports to.
struct Ports {
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<Settings> settings;
    std::uint64_t generation = 0;
};

// Under the memory's lock: the entry of `name` for the installed secret store.
Entry& entryLocked(Memory& known, Ports& ports, const std::string& name) {
    const Platform& platform = Platform::current();
    ports.secrets = platform.secrets;
    ports.settings = platform.settings;
    if (known.store.lock() != ports.secrets) {
        known.entries.clear();
        known.store = ports.secrets;
        ++known.generation;
    }
    ports.generation = known.generation;
    return known.entries[name];
}

// Under the memory's lock: the entry of `name` if the memory is still the one
// `ports` was taken for.
Entry* sameEntryLocked(Memory& known, const Ports& ports, const std::string& name) {
    if (known.generation != ports.generation) return nullptr;
    return &known.entries[name];
}

void runLookup(const Ports& ports, const std::string& name, const std::shared_ptr<Lookup>& lookup,
               std::uint64_t writesBefore) {
    std::string value;
    bool unmoved = false;
    auto found = ports.secrets ? ports.secrets->read(name) : SecretStore::ReadResult{};
    if (found.lookup == SecretStore::Lookup::found) {
        value = std::move(found.value);
    } else if (auto legacy = ports.settings->string(name); legacy && !legacy->empty()) {
        // A failed lookup counts as a missing item.
        value = *legacy;
        if (ports.secrets && ports.secrets->write(name, *legacy)) {
            ports.settings->remove(name);
        } else {
            unmoved = true;
        }
    }

    std::string answer = value;
    std::vector<std::function<void(std::string)>> waiters;
    {
        Memory& known = memory();
        std::lock_guard lock(known.mutex);
        if (Entry* entry = sameEntryLocked(known, ports, name)) {
            if (entry->lookup == lookup) entry->lookup.reset();
            if (entry->writes == writesBefore) {
                entry->value = value;
                entry->legacyUnmoved = unmoved;
            } else if (entry->value) {
                answer = *entry->value;
            }
        }
        waiters = std::move(lookup->waiters);
    }
    for (auto& waiter : waiters) waiter(answer);
}

// `then` waits for a move tried again when `awaitRetry` is set.
void read(const std::string& name, std::function<void(std::string)> then, bool awaitRetry) {
    Ports ports;
    std::optional<std::string> answer;
    std::shared_ptr<Lookup> started;
    std::uint64_t writesBefore = 0;
    {
        Memory& known = memory();
        std::lock_guard lock(known.mutex);
        Entry& entry = entryLocked(known, ports, name);
        const bool needsLookup = !entry.value || entry.legacyUnmoved;
        if (needsLookup && !entry.lookup) {
            started = entry.lookup = std::make_shared<Lookup>();
            writesBefore = entry.writes;
        }
        if (entry.value && !(entry.legacyUnmoved && awaitRetry)) {
            answer = entry.value;
        } else {
            entry.lookup->waiters.push_back(std::move(then));
        }
    }
    if (started) {
        storeWorker().post([ports, name, started, writesBefore] { runLookup(ports, name, started, writesBefore); });
    }
    if (answer) then(std::move(*answer));
}

// The awaiting side of a read; a cancelled caller stops waiting.
struct ReadWaiter {
    explicit ReadWaiter(Completion<std::string> completion) : done(std::move(completion)) {}
    Completion<std::string> done;
    std::optional<std::stop_callback<std::function<void()>>> onStop;
};

}  // namespace

std::string installId() {
    auto& settings = *Platform::current().settings;
    std::lock_guard lock(installIdMutex());
    if (auto stored = settings.string(kInstallIdKey); stored && !stored->empty()) return *stored;
    std::string id = newUuidText();
    settings.setString(kInstallIdKey, id);
    return id;
}

std::optional<std::string> knownCredential(const std::string& name) {
    Memory& known = memory();
    Ports ports;
    std::lock_guard lock(known.mutex);
    return entryLocked(known, ports, name).value;
}

void readCredential(const std::string& name, std::function<void(std::string)> then) {
    read(name, std::move(then), false);
}

Task<Result<std::string>> loadCredential(std::string name) {
    // Named: GCC 12 destroys a co_await's temporary twice.
    auto reply = bridge<std::string>([name = std::move(name)](std::stop_token stop, Completion<std::string> done) {
        auto waiter = std::make_shared<ReadWaiter>(done);
        if (stop.stop_possible()) {
            waiter->onStop.emplace(stop, std::function<void()>([done] { done(Error::cancelled()); }));
        }
        readCredential(name, [waiter](std::string value) { waiter->done(std::move(value)); });
    });
    co_return co_await reply;
}

std::string credential(const std::string& name) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    read(name, [answer](std::string value) { answer->set_value(std::move(value)); }, true);
    return future.get();
}

void writeCredential(const std::string& name, const std::string& value, WriteOptions options,
                     std::function<void(Result<void>)> done) {
    Ports ports;
    std::uint64_t write = 0;
    {
        Memory& known = memory();
        std::lock_guard lock(known.mutex);
        Entry& entry = entryLocked(known, ports, name);
        entry.value = value;
        entry.legacyUnmoved = false;
        write = ++entry.writes;
        ++known.writesInFlight;
    }
    storeWorker().post([ports, name, value, options, write, done = std::move(done)] {
        Result<void> written = ports.secrets ? ports.secrets->write(name, value) : SecretStore::unavailableError();
        if (written && ports.settings->contains(name)) ports.settings->remove(name);
        const bool forget = !written && !options.keepWhenRefused &&
                            written.error().is(SecretStore::kErrorDomain, SecretStore::kWriteFailed);
        {
            Memory& known = memory();
            std::lock_guard lock(known.mutex);
            // A refused write leaves the store as it was: the next read asks it.
            if (Entry* entry = sameEntryLocked(known, ports, name); forget && entry && entry->writes == write) {
                entry->value.reset();
            }
            --known.writesInFlight;
        }
        memory().written.notify_all();
        done(std::move(written));
    });
}

Task<Result<void>> storeCredential(std::string name, std::string value, WriteOptions options) {
    auto reply = bridge<void>([name = std::move(name), value = std::move(value), options](std::stop_token,
                                                                                        Completion<void> done) {
        writeCredential(name, value, options, [done](Result<void> written) { done(std::move(written)); });
    });
    co_return co_await reply;
}

Result<void> setCredential(const std::string& name, const std::string& value, WriteOptions options) {
    auto outcome = std::make_shared<std::promise<Result<void>>>();
    auto future = outcome->get_future();
    writeCredential(name, value, options, [outcome](Result<void> written) { outcome->set_value(std::move(written)); });
    return future.get();
}

std::optional<std::string> knownRelayToken() { return knownCredential(kRelayTokenKey); }

Task<Result<std::string>> loadRelayToken() { return loadCredential(kRelayTokenKey); }

std::string relayToken() { return credential(kRelayTokenKey); }

Task<Result<void>> storeRelayToken(std::string token) { return storeCredential(kRelayTokenKey, std::move(token)); }

Result<void> setRelayToken(const std::string& token) { return setCredential(kRelayTokenKey, token); }

bool finishWrites(std::chrono::milliseconds bound) {
    Memory& known = memory();
    std::unique_lock lock(known.mutex);
    return known.written.wait_for(lock, bound, [&known] { return known.writesInFlight == 0; });
}

void forgetForTesting() {
    Memory& known = memory();
    std::lock_guard lock(known.mutex);
    known.entries.clear();
    known.store.reset();
    ++known.generation;
}

}  // namespace wistrel::KeychainHelper
