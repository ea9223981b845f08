// Answers the iOS update alert ("New Update Available", one button
// "Proceed"). Proceed opens the over-the-air install link when the platform
// can open it, otherwise the download page when it can, otherwise nothing.
// Any other button does nothing. Both addresses are formed from the download
// server's host name (fw::Settings downloadServerHost); without one, nothing
// is opened and an error is logged.
//
// Threads: main thread only, like every alert.
#pragma once

#include <string>

#include "platform/ios/UIAlertView.h"

class UpdateAlertDelegate : public ios::UIAlertViewDelegate {
  public:
    explicit UpdateAlertDelegate(std::string downloadServerHost)
        : downloadServerHost_(std::move(downloadServerHost)) {}

    // "itms-services://?action=download-manifest&url=https://<host>/ios/manifest.plist"
    static std::string installLink(const std::string& downloadServerHost);
    // "https://<host>/"
    static std::string downloadPage(const std::string& downloadServerHost);

    void alertViewClickedButtonAtIndex(ios::UIAlertView& alertView, int buttonIndex) override;

  private:
    std::string downloadServerHost_;
};
