// A target's TFTP server on 127.0.0.1 as the YFS tests need it: a read of
// "." answers the listing, other reads serve the files set here, writes
// store what arrives under the whole requested name. Runs on its own thread
// until destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tftp_peer.h"

class YfsTarget {
public:
    YfsTarget();
    ~YfsTarget();
    YfsTarget(const YfsTarget&) = delete;
    YfsTarget& operator=(const YfsTarget&) = delete;

    std::string Address() const;                 // "127.0.0.1:port"
    void SetListing(const std::string& text);
    void SetFile(const std::string& name, const std::string& body);
    // What a write stored under this whole name (attributes included).
    std::optional<std::string> Written(const std::string& name);
    // Every request in order: "RRQ name" or "WRQ name" (repeats not counted).
    std::vector<std::string> Requests();
    // Reads of this name are never answered (a target that hangs).
    void Hold(const std::string& name);
    // Writes are answered with an ERROR (a target whose flash is full).
    void RefuseWrites(bool refuse);

private:
    void Run();
    void Serve(bool read, const std::string& name);
    void SendFile(const std::string& body);
    void ReceiveFile(const std::string& name);

    TftpPeer peer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> refuseWrites_{false};
    std::mutex mu_;
    std::string listing_, held_;
    std::map<std::string, std::string> files_, written_;
    std::vector<std::string> requests_;
    std::thread thread_;
};
