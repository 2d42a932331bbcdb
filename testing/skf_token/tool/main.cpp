// skf-token: makes and inspects the software SKF token's state (devices, applications,
// containers, SM2 key pairs, certificates and PINs) in the folder that QUILMARK_SKF_TOKEN_DIR
// names, or that --dir gives.

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "service/common/version.h"
#include "service/platform/crypt/atomic_file.h"
#include "service/platform/process_protection.h"
#include "testing/skf_token/token_crypto.h"
#include "testing/skf_token/token_store.h"

namespace {

using namespace quilmark::skftoken;
namespace crypt = quilmark::platform::crypt;

// Implements the skf-token command-line tool. main takes an optional leading --dir, answers help
// and version, then opens a Store on the root folder, clears stale work, splits the words into a
// noun, a verb and Arguments, and hands them to Run. Run dispatches on noun and verb to one Store
// call, first checking that the named application exists, and for key, cert and pubkey commands
// the container too. Report turns a store result other than SAR_OK into a message and exit status
// 1. Bad syntax is thrown as UsageError and ends in this usage text with status 2; a refused PIN
// argument is thrown as PinRefused.
const char* kUsage = R"(usage: skf-token [--dir DIR] COMMAND ...
The token folder is DIR, else $QUILMARK_SKF_TOKEN_DIR. A PIN is never written on the command
line, where other accounts can read it: each PIN argument is "-", the next line of standard
input (in the order of the arguments), or "@FILE", the first line of FILE.

  list
  device create DEVICE [--label TEXT]
  device delete DEVICE
  device unplug DEVICE | device plug DEVICE
  app create DEVICE APP --admin-pin PIN --user-pin PIN [--retries N]   (admin PIN read first)
  app delete DEVICE APP
  container create DEVICE APP CONTAINER
  container delete DEVICE APP CONTAINER
  key gen DEVICE APP CONTAINER sign|enc
  key import DEVICE APP CONTAINER sign|enc KEY.pem
  cert import DEVICE APP CONTAINER sign|enc CERT        (PEM or DER)
  cert export DEVICE APP CONTAINER sign|enc OUT.der
  pubkey DEVICE APP CONTAINER sign|enc [OUT.pem]        (standard output without OUT)
  pin set DEVICE APP user|admin PIN [--retries N]        (no old PIN needed; resets the counter)
  pin change DEVICE APP user|admin OLD NEW
  pin info DEVICE APP
  file write DEVICE APP NAME IN       (replaces the data object NAME with the octets of IN)
  file read DEVICE APP NAME           (the object's octets on standard output)
  file delete DEVICE APP NAME
  --help | --version
)";

// Thrown by argument helpers anywhere below Run. main catches it and prints kUsage with exit
// status 2, so no helper has to return an error value.
struct UsageError {};

// The arguments after the command words, with options taken out.
struct Arguments {
    // The words that do not start with "--", in command-line order; commands read them by index
    // through At.
    std::vector<std::string> positional;
    // Each "--name" word paired with the word after it, in command-line order; a repeated option
    // stays as two entries.
    std::vector<std::pair<std::string, std::string>> options;

    // Returns the value of the first entry with exactly this name, including its leading "--", or
    // fallback when there is none. For example, with options [("--retries","5"),("--retries","7")]
    // it answers "5".
    std::string Option(const std::string& name, const std::string& fallback = "") const {
        for (const auto& [key, value] : options) {
            if (key == name) return value;
        }
        return fallback;
    }
    // A missing positional argument becomes a usage error rather than an out-of-range access, so
    // Run can read At(2) without checking the count first.
    const std::string& At(size_t index) const {
        if (index >= positional.size()) throw UsageError{};
        return positional[index];
    }
};

// Any word beginning with "--" consumes the next word as its value, even when that word also
// starts with "--". For ["D","--label","L","X"] the result is positional ["D","X"] and options
// [("--label","L")]. A trailing "--label" with no value throws UsageError.
Arguments Parse(const std::vector<std::string>& words) {
    Arguments arguments;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i].rfind("--", 0) == 0) {
            if (i + 1 >= words.size()) throw UsageError{};
            arguments.options.emplace_back(words[i], words[i + 1]);
            ++i;
        } else {
            arguments.positional.push_back(words[i]);
        }
    }
    return arguments;
}

// Writes one prefixed message to standard error and gives exit status 1, which Run and main return
// directly.
int Fail(const std::string& message) {
    std::cerr << "skf-token: " << message << "\n";
    return 1;
}

// Only the low four bits of value pick the digit, so a caller can pass a whole code shifted right.
char Hex(unsigned value) {
    return "0123456789ABCDEF"[value & 15];
}

// An SKF result as a message: 0 is success.
int Report(ULONG result, const std::string& what) {
    // Success gives 0, so callers can write `if (int failed = Report(...)) return failed;`.
    if (result == SAR_OK) return 0;
    std::string code = "0x";
    // Eight nibbles taken from the top down give a fixed eight-digit code; for example, result
    // 0x1F prints as 0x0000001F.
    for (int shift = 28; shift >= 0; shift -= 4) code += Hex(result >> shift);
    return Fail(what + " failed with SKF code " + code);
}

// Thrown by Pin when an argument is neither "-" nor "@FILE", or when the file cannot be read; main
// prints why and exits with status 1.
struct PinRefused {
    std::string why;
};

// The PIN that a PIN argument names: "-" reads the next line of standard input, "@FILE" the first
// line of FILE. Anything else is refused, never taken as the PIN itself.
std::string Pin(const std::string& given) {
    std::string line;
    // Each "-" consumes one line of standard input, so several PIN arguments read successive lines
    // in the order Pin is called. At end of input the line stays empty.
    if (given == "-") {
        std::getline(std::cin, line);
    } else if (given.size() > 1 && given.front() == '@') {
        std::ifstream file(given.substr(1));
        if (!file || !std::getline(file, line)) throw PinRefused{"cannot read a PIN from " + given};
    } else {
        throw PinRefused{
            "a PIN is given as \"-\" (standard input) or \"@FILE\", never on the "
            "command line"};
    }
    // Drops a carriage return, so a PIN file saved with CRLF endings yields the same PIN as one
    // saved with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Parses a decimal retry count and accepts only 1 to 255. Empty text, trailing characters (as in
// "5x") and 0 all throw UsageError.
uint32_t Number(const std::string& text) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value == 0 || value > 255) throw UsageError{};
    return static_cast<uint32_t>(value);
}

// Maps the sign|enc word to a KeyUse and treats any other word as a usage error; PinType below
// does the same for user|admin.
KeyUse Use(const std::string& text) {
    if (text == "sign") return KeyUse::kSign;
    if (text == "enc") return KeyUse::kEnc;
    throw UsageError{};
}

ULONG PinType(const std::string& text) {
    if (text == "user") return USER_TYPE;
    if (text == "admin") return ADMIN_TYPE;
    throw UsageError{};
}

std::optional<Octets> ReadFile(const std::string& path) {
    return crypt::ReadWholeFile(path);
}

// The DER certificate in a PEM or DER file; nullopt when it holds no certificate.
std::optional<Octets> ReadCertificate(const std::string& path) {
    // nullopt here means the file itself could not be read, before any parsing is tried.
    auto data = ReadFile(path);
    if (!data) return std::nullopt;
    const unsigned char* cursor = data->data();
    // DER is tried first. d2i_X509 advances only cursor, so data still points at the start for the
    // PEM attempt.
    crypt::X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(data->size())));
    if (!cert) {
        crypt::BioPtr bio(BIO_new_mem_buf(data->data(), static_cast<int>(data->size())));
        // When DER parsing fails, the same octets are read as PEM through a memory BIO.
        cert.reset(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    }
    if (!cert) return std::nullopt;
    unsigned char* der = nullptr;
    // Re-encodes whatever was parsed, so PEM input also comes out as DER. i2d_X509 allocates der
    // when it is given a null pointer, and that buffer is freed with OPENSSL_free.
    int size = i2d_X509(cert.get(), &der);
    if (size <= 0) return std::nullopt;
    Octets out(der, der + size);
    OPENSSL_free(der);
    return out;
}

// The one-line subject text of a stored DER certificate for the list output, or a placeholder when
// the stored octets do not parse.
std::string CertSubject(const Octets& der) {
    const unsigned char* cursor = der.data();
    crypt::X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!cert) return "(not a certificate)";
    // With a null buffer, X509_NAME_oneline allocates the text, which is freed with OPENSSL_free
    // below.
    char* text = X509_NAME_oneline(X509_get_subject_name(cert.get()), nullptr, 0);
    std::string subject = text ? text : "";
    OPENSSL_free(text);
    return subject;
}

// Gives the application's path only when Applications lists it, and an empty path otherwise, which
// callers test with empty(). This keeps the pin, file and container commands from acting on an
// application that does not exist.
fs::path ExistingApp(const Store& store, const std::string& device, const std::string& app) {
    for (const auto& name : store.Applications(device)) {
        if (name == app) return store.AppPath(device, app);
    }
    return {};
}

// Prints the whole store as an indented tree: every device, unplugged ones included, then each
// application with both PIN counters, its files, and its containers with the key and certificate
// state for each use.
int List(Store& store) {
    for (const auto& device : store.Devices(false)) {
        auto record = store.DeviceRecord(device);
        std::cout << "device " << device << (store.DevicePresent(device) ? "" : " (unplugged)")
                  << " label=\"" << (*record)["label"] << "\" serial=" << (*record)["serial"]
                  << "\n";
        for (const auto& app : store.Applications(device)) {
            fs::path appPath = store.AppPath(device, app);
            PinInfo user, admin;
            store.GetPinInfo(appPath, USER_TYPE, &user);
            store.GetPinInfo(appPath, ADMIN_TYPE, &admin);
            std::cout << "  application " << app << " user PIN " << user.remaining << "/"
                      << user.maxRetries << " tries left, admin PIN " << admin.remaining << "/"
                      << admin.maxRetries << "\n";
            for (const auto& file : store.Files(appPath)) {
                uint32_t size = 0, read = 0, write = 0;
                // An object whose attributes cannot be read is shown as half-made instead of with
                // a size.
                bool whole = store.FileAttributes(appPath, file, &size, &read, &write) == SAR_OK;
                std::cout << "    file " << file
                          << (whole ? " " + std::to_string(size) + " octets" : " (half-made)")
                          << "\n";
            }
            for (const auto& container : store.Containers(appPath)) {
                fs::path path = appPath / "containers" / container;
                std::cout << "    container " << container << "\n";
                for (KeyUse use : {KeyUse::kSign, KeyUse::kEnc}) {
                    auto cert = store.LoadCert(path, use);
                    // A key pair is reported from the presence of the key file alone, without
                    // loading it.
                    std::cout << "      " << KeyUseName(use) << ": "
                              << (fs::exists(Store::KeyPath(path, use)) ? "key pair" : "no key")
                              << ", "
                              << (cert ? "certificate " + CertSubject(*cert) : "no certificate")
                              << "\n";
                }
            }
        }
    }
    return 0;
}

// Carries out one command after main has split off the noun and verb, and returns the exit status.
// Positional indexes count from the words after the verb, so for every command but list At(0) is
// DEVICE.
int Run(Store& store, const std::string& noun, const std::string& verb, const Arguments& args) {
    if (noun == "list") return List(store);
    if (noun == "device") {
        const std::string& device = args.At(0);
        if (verb == "create") {
            // A label holds at most 31 octets; the default is the device name cut to fit.
            return Report(store.CreateDevice(device, args.Option("--label", device.substr(0, 31))),
                          "device create");
        }
        if (verb == "delete") return Report(store.DeleteDevice(device), "device delete");
        if (verb == "plug") return Report(store.SetDevicePresent(device, true), "device plug");
        if (verb == "unplug") {
            return Report(store.SetDevicePresent(device, false), "device unplug");
        }
        throw UsageError{};
    }
    if (noun == "app") {
        const std::string &device = args.At(0), &app = args.At(1);
        if (verb == "create") {
            // The admin PIN is read before the user PIN, so when both are "-" the first input line
            // is the admin PIN, as the usage text states.
            std::string adminPin = Pin(args.Option("--admin-pin"));
            std::string userPin = Pin(args.Option("--user-pin"));
            // An empty PIN, such as the one produced at end of standard input, is refused as a
            // usage error.
            if (adminPin.empty() || userPin.empty()) throw UsageError{};
            // Both PINs get the same maximum: 10 tries, unless --retries gives a value from 1 to
            // 255.
            uint32_t retries = Number(args.Option("--retries", "10"));
            return Report(store.CreateApplication(device, app, adminPin, retries, userPin, retries,
                                                  SECURE_USER_ACCOUNT),
                          "app create");
        }
        if (verb == "delete") return Report(store.DeleteApplication(device, app), "app delete");
        throw UsageError{};
    }
    if (noun == "pin") {
        const std::string &device = args.At(0), &app = args.At(1);
        fs::path appPath = ExistingApp(store, device, app);
        if (appPath.empty()) return Fail("no application " + app + " on device " + device);
        if (verb == "info") {
            // Reports user then admin; the first GetPinInfo that fails stops the loop with its
            // status.
            for (ULONG type : {USER_TYPE, ADMIN_TYPE}) {
                PinInfo info;
                if (int failed = Report(store.GetPinInfo(appPath, type, &info), "pin info")) {
                    return failed;
                }
                std::cout << (type == USER_TYPE ? "user" : "admin") << " PIN: " << info.remaining
                          << " of " << info.maxRetries << " tries left"
                          << (info.remaining == 0 ? " (locked)" : "") << "\n";
            }
            return 0;
        }
        ULONG type = PinType(args.At(2));
        if (verb == "set") {
            // Without --retries the count is 0, which SetPin takes as keeping the current maximum.
            // A given value must pass Number's range of 1 to 255.
            uint32_t retries =
                args.Option("--retries").empty() ? 0 : Number(args.Option("--retries"));
            return Report(store.SetPin(appPath, type, Pin(args.At(3)), retries), "pin set");
        }
        if (verb == "change") {
            uint32_t remaining = 0;
            // The old PIN is read before the new one, so when both are "-" the first input line is
            // the old PIN.
            std::string oldPin = Pin(args.At(3)), newPin = Pin(args.At(4));
            ULONG result = store.ChangePin(appPath, type, oldPin, newPin, &remaining);
            // A wrong old PIN is shown with the count that ChangePin wrote into remaining, instead
            // of as a raw code.
            if (result == SAR_PIN_INCORRECT) {
                return Fail("wrong PIN, " + std::to_string(remaining) + " tries left");
            }
            return Report(result, "pin change");
        }
        throw UsageError{};
    }

    if (noun == "file") {
        const std::string &device = args.At(0), &app = args.At(1), &name = args.At(2);
        fs::path appPath = ExistingApp(store, device, app);
        if (appPath.empty()) return Fail("no application " + app + " on device " + device);
        if (verb == "write") {
            // The input is read in full before the store is touched, so an unreadable input leaves
            // any existing object in place.
            auto data = ReadFile(args.At(3));
            if (!data) return Fail("cannot read " + args.At(3));
            // Replacement means deleting any existing object first, including a half-made one that
            // FileObjectExists still sees. The object is then created with the input's size, and
            // all of the input is written at offset 0.
            if (store.FileObjectExists(appPath, name)) {
                if (int failed = Report(store.DeleteFile(appPath, name), "file delete")) {
                    return failed;
                }
            }
            const auto size = static_cast<uint32_t>(data->size());
            if (int failed = Report(
                    store.CreateFile(appPath, name, size, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT),
                    "file create")) {
                return failed;
            }
            return Report(store.WriteFile(appPath, name, 0, data->data(), size), "file write");
        }
        if (verb == "read") {
            uint32_t size = 0, read = 0, write = 0;
            Octets data;
            // The size from the attributes decides how much ReadFile returns, so the whole object
            // is read in one call. The octets go out raw, with no newline added.
            ULONG result = store.FileAttributes(appPath, name, &size, &read, &write);
            if (result == SAR_OK) result = store.ReadFile(appPath, name, 0, size, &data);
            if (int failed = Report(result, "file read")) return failed;
            std::cout.write(reinterpret_cast<const char*>(data.data()),
                            static_cast<std::streamsize>(data.size()));
            return 0;
        }
        if (verb == "delete") return Report(store.DeleteFile(appPath, name), "file delete");
        throw UsageError{};
    }

    // The commands below name a container: DEVICE APP CONTAINER.
    const std::string &device = args.At(0), &app = args.At(1), &container = args.At(2);
    // Container create and delete run before the container check below, and leave existence of the
    // container to the store.
    fs::path appPath = ExistingApp(store, device, app);
    if (appPath.empty()) return Fail("no application " + app + " on device " + device);
    if (noun == "container" && verb == "create") {
        return Report(store.CreateContainer(appPath, container), "container create");
    }
    if (noun == "container" && verb == "delete") {
        return Report(store.DeleteContainer(appPath, container), "container delete");
    }
    fs::path path = store.ContainerPath(device, app, container);
    // The name is checked before the path is tested. A name the store would refuse, one with '/'
    // or a leading '.', is therefore reported as missing rather than joined into a path.
    if (!IsValidName(container) || !fs::is_directory(path)) {
        return Fail("no container " + container + " in application " + app);
    }
    if (noun == "key" && verb == "gen") {
        // A fresh SM2 pair is generated in the process and handed to StoreKey for the chosen use.
        auto key = GenerateSm2Key();
        if (!key) return Fail("SM2 key generation failed");
        return Report(store.StoreKey(path, Use(args.At(3)), key.get()), "key gen");
    }
    if (noun == "key" && verb == "import") {
        auto pem = ReadFile(args.At(4));
        if (!pem) return Fail("cannot read " + args.At(4));
        // The key file is parsed from memory as a PEM private key, and only a key that IsSm2Key
        // accepts is stored.
        crypt::BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
        crypt::EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                  : nullptr);
        if (!IsSm2Key(key.get())) return Fail(args.At(4) + " holds no SM2 private key");
        return Report(store.StoreKey(path, Use(args.At(3)), key.get()), "key import");
    }
    if (noun == "cert" && verb == "import") {
        // The certificate reaches StoreCert as DER, whichever form the input file used.
        auto der = ReadCertificate(args.At(4));
        if (!der) return Fail(args.At(4) + " holds no certificate");
        return Report(store.StoreCert(path, Use(args.At(3)), *der), "cert import");
    }
    if (noun == "cert" && verb == "export") {
        auto der = store.LoadCert(path, Use(args.At(3)));
        if (!der) return Fail("the container has no such certificate");
        // The export is written with mode 0600, the same as the public key output below.
        if (!crypt::WriteFileAtomically(args.At(4), *der, 0600)) {
            return Fail("cannot write " + args.At(4));
        }
        return 0;
    }
    if (noun == "pubkey") {
        // Here verb holds sign|enc, which main moved there, so At(3) is the optional output path.
        auto key = store.LoadKey(path, Use(verb));
        if (!key) return Fail("the container has no such key pair");
        crypt::BioPtr bio(BIO_new(BIO_s_mem()));
        if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return Fail("PEM encoding");
        char* data = nullptr;
        // BIO_get_mem_data points into the BIO's own buffer, which stays valid only while bio
        // lives. Both uses below happen before bio goes out of scope.
        long size = BIO_get_mem_data(bio.get(), &data);
        Octets pem(data, data + size);
        // A fourth positional means an output file was given; without one the PEM goes to standard
        // output.
        if (args.positional.size() > 3) {
            if (!crypt::WriteFileAtomically(args.At(3), pem, 0600)) {
                return Fail("cannot write " + args.At(3));
            }
        } else {
            std::cout.write(data, size);
        }
        return 0;
    }
    throw UsageError{};
}

}  // namespace

// --dir is recognised only as the first two words; a later --dir is parsed as a command option
// that no command reads.
int main(int argc, char** argv) {
    quilmark::platform::MakeNewFilesPrivate();
    quilmark::platform::KeepMemoryPrivate();
    std::vector<std::string> words(argv + 1, argv + argc);
    std::optional<fs::path> root;
    if (words.size() >= 2 && words[0] == "--dir") {
        root = fs::path(words[1]);
        words.erase(words.begin(), words.begin() + 2);
    } else {
        root = StoreRootFromEnvironment();
    }
    // No command at all prints the usage to standard error with status 2, whereas --help prints it
    // to standard output with status 0.
    if (words.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (words[0] == "--help" || words[0] == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (words[0] == "--version") {
        std::cout << "skf-token (Orvex Quilmark) " << QUILMARK_VERSION << "\n";
        return 0;
    }
    // Any other word starting with a dash before the command is an unknown option.
    if (words[0].starts_with("-")) {
        std::cerr << "skf-token: unknown option " << words[0] << "\n" << kUsage;
        return 2;
    }
    // The root is checked only after help and version, so those work without a token folder.
    if (!root) return Fail("set QUILMARK_SKF_TOKEN_DIR or give --dir DIR");
    Store store(*root);
    try {
        // Stale work is cleared before every command, so leftovers of a killed earlier run are
        // gone before the command looks at the store.
        store.RemoveStaleWork();
        std::string noun = words[0];
        std::string verb;
        size_t first = 1;
        // "list" has no verb; "pubkey" takes sign|enc after the container, read as its verb.
        if (noun == "pubkey") {
            if (words.size() < 5) throw UsageError{};
            verb = words[4];
            // Erasing index 4 leaves DEVICE APP CONTAINER [OUT] right after the noun, so the
            // positional order matches the other container commands.
            words.erase(words.begin() + 4);
        } else if (noun != "list") {
            if (words.size() < 2) throw UsageError{};
            verb = words[1];
            first = 2;
        }
        // Parses the words after the noun and verb; for pubkey and list this starts right after
        // the noun.
        Arguments args = Parse({words.begin() + static_cast<long>(first), words.end()});
        return Run(store, noun, verb, args);
    } catch (const UsageError&) {
        std::cerr << kUsage;
        return 2;
    } catch (const PinRefused& refused) {
        return Fail(refused.why);
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
}
