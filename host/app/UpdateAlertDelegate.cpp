/*
 * Answers the update alert's button: index 0 tries the install link, then the download page, and
 * each is opened only when the platform reports it can open it. Both addresses are built from the
 * host name held since construction.
 */
#include "host/app/UpdateAlertDelegate.h"

#include "framework/core/Log.h"
#include "platform/ios/NSURL.h"
#include "platform/ios/UIApplication.h"

namespace {

// Opens the URL when the platform can; false when it cannot.
bool openIfPossible(const std::string& text) {
    ios::UIApplication& application = ios::UIApplication::sharedApplication();
    const auto url = ios::NSURL::URLWithString(text);
    // A string that does not form a URL counts as cannot-open, so the caller falls back to the
    // next address.
    if (!url || !application.canOpenURL(*url)) return false;
    application.openURL(*url);
    return true;
}

}  // namespace

std::string UpdateAlertDelegate::installLink(const std::string& downloadServerHost) {
    return "itms-services://?action=download-manifest&url=https://" + downloadServerHost +
           "/ios/manifest.plist";
}

std::string UpdateAlertDelegate::downloadPage(const std::string& downloadServerHost) {
    return "https://" + downloadServerHost + "/";
}

void UpdateAlertDelegate::alertViewClickedButtonAtIndex(ios::UIAlertView&, int buttonIndex) {
    if (buttonIndex != 0) return;
    if (downloadServerHost_.empty()) {
        fw::Log::error("UpdateAlertDelegate", "no download server host set; nothing to open");
        return;
    }
    if (openIfPossible(installLink(downloadServerHost_))) return;
    // When the page cannot be opened either, nothing happens and nothing is logged.
    openIfPossible(downloadPage(downloadServerHost_));
}
