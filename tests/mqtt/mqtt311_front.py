#!/usr/bin/env python3
"""A broker of MQTT 3.1.1 only, made of the real Mosquitto behind it: a CONNECT of
MQTT 5 is answered as a 3.1.1 broker answers it (CONNACK, code 1: unacceptable
protocol version) and closed; any other connection is passed through untouched.
Usage: mqtt311_front.py LISTEN_PORT BROKER_PORT; prints "ready" once it listens."""
import socket
import sys
import threading


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def first_packet(sock):
    """The whole CONNECT packet, and its protocol level."""
    header = read_exactly(sock, 1)
    length, shift, lengthBytes = 0, 0, b""
    while True:
        byte = read_exactly(sock, 1)
        lengthBytes += byte
        length |= (byte[0] & 0x7F) << shift
        shift += 7
        if not byte[0] & 0x80:
            break
    body = read_exactly(sock, length)
    nameLength = int.from_bytes(body[0:2], "big")
    return header + lengthBytes + body, body[2 + nameLength]


def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for sock in (source, target):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client, brokerPort):
    try:
        packet, level = first_packet(client)
        if level == 5:
            client.sendall(b"\x20\x02\x00\x01")
            client.close()
            return
        broker = socket.create_connection(("127.0.0.1", brokerPort))
        broker.sendall(packet)
        threading.Thread(target=pipe, args=(broker, client), daemon=True).start()
        pipe(client, broker)
    except (OSError, ConnectionError, IndexError):
        client.close()


def main():
    listenPort, brokerPort = int(sys.argv[1]), int(sys.argv[2])
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", listenPort))
    server.listen(16)
    print("ready", flush=True)
    while True:
        client, _ = server.accept()
        threading.Thread(target=serve, args=(client, brokerPort), daemon=True).start()


main()
