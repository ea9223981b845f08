// A view that would show a voice server's certificate chain and let the user
// decide whether to trust it. The launcher never creates one: a server chain
// that fails verification closes the connection (see MUConnectionController),
// and there is no screen behind the platform's view controllers here. The
// dismiss button does nothing.
//
// The delegate is borrowed and may be null. Main thread only.
#pragma once

#include <vector>

#include "mumble/Certificate.h"
#include "platform/ios/UIViewController.h"
#include "voice/protocol/MUServerCertificateTrustViewControllerProtocol.h"

class MUServerCertificateTrustViewController : public ios::UIViewController {
public:
    MUServerCertificateTrustViewController() = default;
    explicit MUServerCertificateTrustViewController(std::vector<mumble::Certificate> chain)
        : certChain(std::move(chain)) {}

    MUServerCertificateTrustViewControllerProtocol* delegate() const { return delegate_; }
    void setDelegate(MUServerCertificateTrustViewControllerProtocol* delegate) { delegate_ = delegate; }

    // Only the platform's own handling.
    void viewWillAppear(bool animated) override;
    // Does nothing.
    void dismissClicked();

    std::vector<mumble::Certificate> certChain;

private:
    MUServerCertificateTrustViewControllerProtocol* delegate_ = nullptr;
};
