/*
 * Appearing passes straight to the base view controller; dismissing does nothing.
 */
#include "voice/MUServerCertificateTrustViewController.h"

void MUServerCertificateTrustViewController::viewWillAppear(bool animated) {
    ios::UIViewController::viewWillAppear(animated);
}

void MUServerCertificateTrustViewController::dismissClicked() {}
