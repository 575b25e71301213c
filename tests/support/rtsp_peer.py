#!/usr/bin/env python3
"""A live RTSP camera on loopback for the live-stream tests.

Serves rtsp://127.0.0.1:<port>/live: a moving test picture encoded as H.264 at the asked rate,
sent over RTP (UDP or interleaved TCP, as the client asks). Prints "port <n>" once listening and
runs until its standard input closes or it is killed. Without the GStreamer RTSP server bindings
or one of the elements it prints "unavailable: <reason>" and exits with 77.
"""

import argparse
import sys

UNAVAILABLE = 77


def unavailable(reason):
    print("unavailable: %s" % reason, flush=True)
    sys.exit(UNAVAILABLE)


try:
    import gi

    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import GLib, Gst, GstRtspServer
except (ImportError, ValueError) as error:
    unavailable("GStreamer RTSP server bindings: %s" % error)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--gop", type=int, default=0, help="frames between key frames; 0: one a second")
    args = parser.parse_args()

    Gst.init(None)
    for element in ("videotestsrc", "x264enc", "rtph264pay"):
        if Gst.ElementFactory.find(element) is None:
            unavailable("GStreamer element %s" % element)

    gop = args.gop if args.gop > 0 else args.fps
    launch = (
        "( videotestsrc is-live=true pattern=ball "
        "! video/x-raw,width=320,height=240,framerate=%d/1 "
        "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%d bitrate=300 "
        "! rtph264pay name=pay0 pt=96 config-interval=-1 )" % (args.fps, gop)
    )
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(True)
    server.get_mount_points().add_factory("/live", factory)
    if server.attach(None) == 0:
        unavailable("cannot listen on loopback")

    loop = GLib.MainLoop()
    # The test holds our standard input: when it goes, so do we.
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_ERR | GLib.IO_IN, lambda *_: loop.quit() or False)
    print("port %d" % server.get_bound_port(), flush=True)
    loop.run()


if __name__ == "__main__":
    main()
