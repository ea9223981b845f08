// The receiver of MUServerCertificateTrustViewController's outcome.
#pragma once

class MUServerCertificateTrustViewController;

class MUServerCertificateTrustViewControllerProtocol {
public:
    virtual ~MUServerCertificateTrustViewControllerProtocol() = default;

    // The user dismissed the view. Nothing in the launcher raises it: the
    // view's dismiss button does nothing.
    virtual void serverCertificateTrustViewControllerDidDismiss(MUServerCertificateTrustViewController& controller) = 0;
};
