#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A headless Chromium driven through chromedriver's WebDriver HTTP API: one browser session,
// started fresh (its own profile folder) and closed with the object.
class Browser {
  public:
    Browser();
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Empty when the session is open.
    QString error() const { return error_; }

    bool Open(const QString& url);
    // Runs `script` (a function body) in the page and gives what it returns; an error object
    // ({"error": ...}) when the call failed.
    QJsonValue Run(const QString& script);
    // A PNG of the window.
    QByteArray Screenshot();

  private:
    QJsonValue call(const QByteArray& method, const QString& path, const QJsonObject& body = {});

    QProcess driver_;
    QTemporaryDir profile_;
    QNetworkAccessManager network_;
    QString base_;
    QString session_;
    QString error_;
};
