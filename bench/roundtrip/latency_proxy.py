#!/usr/bin/env python3
"""A TCP proxy on loopback that holds every byte for a fixed time in each
direction, as a link with that round trip would. Only for benchmarks.

    latency_proxy.py --to PORT [--delay-ms 25]

Listens on a free port of 127.0.0.1, prints "ready PORT", and relays each
connection to 127.0.0.1:PORT until it is stopped.
"""
import argparse
import asyncio


async def relay(reader, writer, delay):
    """Copies reader to writer, each chunk delivered delay seconds after it arrived."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((loop.time() + delay, data))
            if not data:
                break
        await sender
    except (ConnectionError, asyncio.CancelledError):
        sender.cancel()


async def serve(target, delay):
    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        except OSError:
            client_writer.close()
            return
        for sock in (client_writer, server_writer):
            sock.get_extra_info("socket").setsockopt(6, 1, 1)  # TCP_NODELAY
        await asyncio.gather(relay(client_reader, server_writer, delay),
                             relay(server_reader, client_writer, delay),
                             return_exceptions=True)
        client_writer.close()
        server_writer.close()

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print("ready", server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--to", type=int, required=True, help="the port on 127.0.0.1 to relay to")
    parser.add_argument("--delay-ms", type=float, default=25.0, help="delay each way")
    args = parser.parse_args()
    asyncio.run(serve(args.to, args.delay_ms / 1000.0))


if __name__ == "__main__":
    main()
