/*
 * Makes test certificates by running the openssl command in dir_, writing <name>.crt and
 * <name>.key, and reads them back as library objects. Each make call returns false at the first
 * openssl run that fails, and that run's output is kept for lastError().
 */
#include "tests/mumble/support/Pki.h"

#include <algorithm>
#include <cctype>

#include "tests/mumble/support/Process.h"
#include "tests/support/TempDir.h"

namespace krtest {

bool Pki::run(const std::vector<std::string>& argv) {
    auto result = runCommand(argv);
    // The message starts with the program and its first argument, for example "openssl req", so
    // argv needs at least two entries.
    if (result.exitCode != 0) error_ = argv[0] + " " + argv[1] + ": " + result.output;
    return result.exitCode == 0;
}

bool Pki::makeCa(const std::string& name, const std::string& commonName) {
    // A two-day self-signed certificate whose key is stored unencrypted (-nodes). Its extensions
    // mark it as a CA allowed to sign certificates.
    return run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyPath(name), "-out",
                certPath(name), "-days", "2", "-subj", "/CN=" + commonName, "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

bool Pki::makeCertificate(const std::string& name, const std::string& commonName, const std::string& caName,
                          const std::string& san, int days) {
    const std::string subject = "/CN=" + commonName;
    if (caName.empty()) {
        std::vector<std::string> argv = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                         keyPath(name), "-out", certPath(name), "-days", std::to_string(days),
                                         "-subj", subject};
        if (!san.empty()) {
            argv.push_back("-addext");
            argv.push_back("subjectAltName=" + san);
        }
        return run(argv);
    }
    // CA signing takes two steps: first a key and a certificate request, then the CA signs the
    // request using an extension file. The && skips signing when the request failed.
    const std::string csr = (dir_ / (name + ".csr")).string();
    const std::string ext = (dir_ / (name + ".ext")).string();
    // The leaf is marked as not a CA. The SAN is added to the extension file only when one is
    // given.
    std::string extText = "basicConstraints=CA:FALSE\n";
    if (!san.empty()) extText += "subjectAltName=" + san + "\n";
    writeFile(ext, extText);
    return run({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", keyPath(name), "-out", csr,
                "-subj", subject}) &&
           run({"openssl", "x509", "-req", "-in", csr, "-CA", certPath(caName), "-CAkey", keyPath(caName),
                "-CAcreateserial", "-out", certPath(name), "-days", std::to_string(days), "-extfile", ext});
}

std::optional<mumble::Certificate> Pki::load(const std::string& name, bool withKey) const {
    // The key file is read only when withKey is set; otherwise an empty string is passed as the
    // key.
    return mumble::Certificate::fromPem(readFile(certPath(name)), withKey ? readFile(keyPath(name)) : std::string());
}

std::string Pki::opensslSha1(const std::string& name) const {
    auto result = runCommand({"openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in", certPath(name)});
    // "SHA1 Fingerprint=AB:CD:..."
    std::string text = result.output.substr(result.output.find('=') + 1);
    std::string hex;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::tolower(c)));
    }
    return hex;
}

}  // namespace krtest
