#!/usr/bin/python3
"""A TCP relay on loopback that holds every request back by a fixed delay
before passing it on, so each request costs one more round trip, as a
distant server would.  What the client sends is read in order and each
piece that arrives is forwarded DELAY seconds later (a request arrives as
one piece, so a kept-open connection pays the delay once a request); the
answers come back at once.

    bench/delay_proxy.py --to PORT [--listen PORT] [--delay 0.05] [--host 127.0.0.1]

Prints "listening PORT" once it accepts connections, and stops by itself
after --lifetime seconds (default one hour) or when its standard input
closes, whichever comes first.  It only ever connects to the loopback
address --host names.  Also usable from Python: start_relay() returns the
port and a function that stops the relay.
"""

import argparse
import asyncio
import ipaddress
import sys
import threading


def _loopback(host):
    if not ipaddress.ip_address(host).is_loopback:
        raise SystemExit("delay_proxy: %s is not a loopback address" % host)
    return host


async def _pump(reader, writer, delay):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            if delay:
                await asyncio.sleep(delay)
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def _serve(listen_host, listen_port, host, port, delay, ready):
    async def handle(creader, cwriter):
        try:
            sreader, swriter = await asyncio.open_connection(host, port)
        except OSError:
            cwriter.close()
            return
        await asyncio.gather(_pump(creader, swriter, delay), _pump(sreader, cwriter, 0))

    server = await asyncio.start_server(handle, listen_host, listen_port, backlog=512)
    ready(server.sockets[0].getsockname()[1])
    async with server:
        await server.serve_forever()


def start_relay(to_port, delay=0.05, host="127.0.0.1", listen_port=0):
    """Runs the relay in a thread; returns (port, stop)."""
    _loopback(host)
    loop = asyncio.new_event_loop()
    got = threading.Event()
    box = {}

    def ready(p):
        box["port"] = p
        got.set()

    def run():
        asyncio.set_event_loop(loop)
        box["task"] = loop.create_task(_serve(host, listen_port, host, to_port, delay, ready))
        try:
            loop.run_until_complete(box["task"])
        except (asyncio.CancelledError, Exception):
            pass

    t = threading.Thread(target=run, daemon=True)
    t.start()
    if not got.wait(10):
        raise SystemExit("delay_proxy did not start")

    def stop():
        loop.call_soon_threadsafe(box["task"].cancel)
        t.join(10)

    return box["port"], stop


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--to", type=int, required=True, help="the server's port")
    ap.add_argument("--host", default="127.0.0.1", help="loopback address of server and relay")
    ap.add_argument("--listen", type=int, default=0)
    ap.add_argument("--delay", type=float, default=0.05)
    ap.add_argument("--lifetime", type=float, default=3600)
    args = ap.parse_args()
    port, stop = start_relay(args.to, args.delay, _loopback(args.host), args.listen)
    print("listening %d" % port, flush=True)
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(args.lifetime)
    stop()


if __name__ == "__main__":
    main()
