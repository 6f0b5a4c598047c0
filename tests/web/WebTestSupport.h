#pragma once
// The real window on the recording port with the control surface and the web server
// in front of it, and requests as a browser on the page sends them.

#include "WindowFixture.h"
#include "engine/RelayBox.h"
#include "web/WebServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

struct WebFixture {
    explicit WebFixture(const WebServer::Tuning &tuning = {}, const QByteArray &password = {})
    {
        settings.address = QHostAddress::LocalHost;
        settings.port = 0;
        settings.password = password;
        control = window.box.get();
        server = std::make_unique<WebServer>(*control, settings, tuning);
        window.port.Clear();
    }

    // A request from the page at http://127.0.0.1:8080/ with the session's token.
    HttpRequest Request(const QByteArray &method, const QByteArray &path, const QByteArray &body = {}) const
    {
        HttpRequest request;
        request.method = method;
        request.target = path;
        request.path = path.contains('?') ? path.left(path.indexOf('?')) : path;
        request.peer = QHostAddress::LocalHost;
        request.headers = {{"host", "127.0.0.1:8080"}, {"origin", "http://127.0.0.1:8080"}};
        if (!cookie.isEmpty())
            request.headers.append({QByteArray("cookie"), cookie});
        if (method != "GET") {
            request.headers.append({QByteArray("content-type"), QByteArray("application/json")});
            request.headers.append({QByteArray("x-tolvane-csrf"), token});
        }
        request.body = body;
        return request;
    }

    HttpResponse Send(const QByteArray &method, const QByteArray &path, const QByteArray &body = "{}")
    {
        return server->Handle(Request(method, path, method == "GET" ? QByteArray() : body));
    }

    // Logs in as the operator does without a password, with the login address, and
    // takes the session's cookie and anti-forgery token.
    QByteArray FetchToken()
    {
        const HttpResponse login = Send("GET", "/?" + QUrl(server->LoginLink()).query().toLatin1());
        for (const auto &[name, value] : login.headers) {
            if (name == "Set-Cookie" && value.startsWith("tolvane_session="))
                cookie = value.left(value.indexOf(';'));
        }
        const HttpResponse response = Send("GET", "/api/session");
        token = QJsonDocument::fromJson(response.body).object().value("csrf").toString().toLatin1();
        return token;
    }

    static QString ErrorOf(const HttpResponse &response)
    {
        return QJsonDocument::fromJson(response.body).object().value("error").toString();
    }

    WindowFixture window;
    WebSettings settings;
    RelayBox *control = nullptr;
    std::unique_ptr<WebServer> server;
    QByteArray cookie; // "tolvane_session=…" once logged in
    QByteArray token;
};
