#pragma once
// The scan of the interface's texts for English: Latin words outside the allow-list of the
// names and quotations a Chinese interface keeps.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace vexmira::test {

// Names (the product, the simulated phone's model, the server's file, the phone's system),
// standards and commands the texts quote, and the English texts the program keeps as its
// design gives them: the toolbar's "Camera" and "Recording 00:00:07", the title bar's
// background button. Removed before the scan.
inline const QStringList &allowedPhrases()
{
    static const QStringList phrases = [] {
        QStringList list = {
            "Vexmira_Phonesim", "Vexmira", "scrcpy-server-v2.6.1", "scrcpy-server v2.6.1", "scrcpy",
            "adb tcpip", "adb kill-server", "USB", "ADB", "Android", "Ctrl+C", "Ctrl+X", "GitHub",
            "Camera", "Recording", "Switch to white background", "Switch to transparent background",
            // The commands and names of the USB access advice, typed or looked for as they stand.
            "sudo apt install android-sdk-platform-tools-common", "android-sdk-platform-tools-common",
            "sudo udevadm control --reload-rules && sudo udevadm trigger", "plugdev", "Google USB Driver",
            "WinUSB", "Windows", "Google", "udev",
            // Names the phone's and the server's settings go by, and units.
            "video_encoder", "c2.android.avc.encoder", "INJECT_EVENTS", "Opus", "AAC", "ASCII", "KiB",
        };
        // The longest first, so that a phrase goes whole before a word inside it ("USB").
        std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
        return list;
    }();
    return phrases;
}

// The Latin words of `text` outside the allow-list; links, paths (what holds a '/') and the
// names of the files the program writes or takes are data, not words, and left out.
inline QStringList latinWords(QString text)
{
    static const QRegularExpression pathOrLink(QStringLiteral("\\S*/\\S*"));
    static const QRegularExpression fileName(QStringLiteral("\\S*\\.(webm|png|jar|apk)\\b"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    text.remove(pathOrLink);
    text.remove(fileName);
    for (const QString &phrase : allowedPhrases())
        text.remove(phrase);
    QStringList words;
    for (auto it = word.globalMatch(text); it.hasNext();)
        words << it.next().captured();
    return words;
}

} // namespace vexmira::test
