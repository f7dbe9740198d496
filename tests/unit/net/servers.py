"""Servers for the stream tests, made of other people's code. Each prints its port and runs until it is ended.

servers.py websocket [CERT KEY]             echoes, or does what the path names
servers.py tls-front CERT KEY HOST PORT     takes TLS off and passes the bytes on
"""

import asyncio
import http
import logging
import ssl
import sys

import websockets


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


async def refuse(path, _headers):
    if path == "/moved":
        return http.HTTPStatus.FOUND, [("Location", "/")], b""
    if path == "/missing":
        return http.HTTPStatus.NOT_FOUND, [], b""
    return None


async def talk(socket):
    if socket.path.startswith("/tour"):
        names = ",".join(name for name, _ in socket.request_headers.raw_items())
        await socket.send(f"{socket.path} {socket.request_headers['Host']} {names}")
        await (await socket.ping(b"there?"))
        await socket.send([b"in ", b"three ", b"pieces"])
        await socket.send("text")
        await socket.close()
        return
    async for message in socket:
        await socket.send(message)


async def websocket(*certificate):
    context = tls_context(*certificate) if certificate else None
    return await websockets.serve(talk, "127.0.0.1", 0, ssl=context, process_request=refuse, max_size=None)


async def tls_front(cert, key, host, port):
    async def copy(reader, writer):
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
        writer.close()

    async def join(reader, writer):
        behind_reader, behind_writer = await asyncio.open_connection(host, int(port))
        await asyncio.gather(copy(reader, behind_writer), copy(behind_reader, writer), return_exceptions=True)

    return await asyncio.start_server(join, "127.0.0.1", 0, ssl=tls_context(cert, key))


async def main(kind, *arguments):
    logging.disable()  # The tests break connections on purpose.
    server = await {"websocket": websocket, "tls-front": tls_front}[kind](*arguments)
    print(server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Future()


asyncio.run(main(*sys.argv[1:]))
