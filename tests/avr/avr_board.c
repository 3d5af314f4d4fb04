/* An emulated ATmega328P running a boot loader, its UART on a pty: a board
 * for the AVR download tests and the benchmark.
 *
 *   avr_board BOOTLOADER.hex [FLASH_DUMP]
 *
 * Prints "PTY <slave path>" once the UART is reachable. On SIGTERM or SIGINT
 * it writes the application flash (0 up to the boot loader) to FLASH_DUMP
 * and exits 0.
 *
 * Two things make a real board's behaviour out of the simulator: it is kept
 * to real time (else the boot loader's one-second watchdog expires before a
 * client has opened the pty), and the boot loader giving up (its jump to the
 * application at 0) is a reset into the boot loader with the external reset
 * flag set, as pressing a reset button would be, so the board keeps
 * listening. The jump is caught as the step that leaves the boot loader for
 * a lower address: simavr's program counter is already past 0 after it. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "avr_uart.h"
#include "sim_avr.h"
#include "parts/uart_pty.h"

#define MCUSR_ADDR 0x54
#define EXTRF 0x02

static volatile sig_atomic_t g_quit;

static void on_signal(int sig) {
    (void)sig;
    g_quit = 1;
}

static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void reset_into_loader(avr_t* avr, uint32_t base) {
    avr_reset(avr);
    avr->pc = base;
    avr->data[MCUSR_ADDR] |= EXTRF;
}

static int hexval(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; i++) {
        int c = p[i], d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return -1;
        v = v * 16 + d;
    }
    return v;
}

/* The boot loader's image into flash; returns its lowest address, or -1.
 * simavr's own reader refuses the start-address record the image carries. */
static long load_hex(avr_t* avr, const char* path) {
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    char line[600];
    long lowest = -1;
    uint32_t upper = 0;
    while (fgets(line, sizeof line, f)) {
        if (line[0] != ':') continue;
        int count = hexval(line + 1, 2), addr = hexval(line + 3, 4), type = hexval(line + 7, 2);
        if (count < 0 || addr < 0 || type < 0 || strlen(line) < (size_t)(11 + 2 * count)) break;
        if (type == 1) break;
        if (type == 2 || type == 4) upper = (uint32_t)hexval(line + 9, 4) << (type == 2 ? 4 : 16);
        if (type != 0) continue;
        uint32_t at = upper + (uint32_t)addr;
        if (at + (uint32_t)count > avr->flashend + 1) break;
        for (int i = 0; i < count; i++) avr->flash[at + i] = (uint8_t)hexval(line + 9 + 2 * i, 2);
        if (lowest < 0 || at < (uint32_t)lowest) lowest = at;
    }
    fclose(f);
    return lowest;
}

static int dump_flash(const avr_t* avr, uint32_t base, const char* path) {
    FILE* f = fopen(path, "wb");
    if (!f) return 1;
    size_t n = fwrite(avr->flash, 1, base, f);
    return (fclose(f) != 0 || n != base) ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: avr_board BOOTLOADER.hex [FLASH_DUMP]\n");
        return 2;
    }
    avr_t* avr = avr_make_mcu_by_name("atmega328p");
    if (!avr) return 1;
    avr_init(avr);
    avr->frequency = 16000000;
    long lowest = load_hex(avr, argv[1]);
    if (lowest <= 0) {
        fprintf(stderr, "avr_board: cannot load %s\n", argv[1]);
        return 1;
    }
    uint32_t base = (uint32_t)lowest;
    avr->reset_pc = base;
    avr->codeend = avr->flashend;
    reset_into_loader(avr, base);

    /* The UART's poll sleep would make every status read sleep, and the
     * board run far slower than real time; the pacing below does the
     * sleeping instead. */
    uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~(uint32_t)(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);

    uart_pty_t uart;
    uart_pty_init(avr, &uart);
    uart_pty_connect(&uart, '0');
    printf("PTY %s\n", uart.pty.slavename);
    fflush(stdout);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    const double start = now_s();
    const avr_cycle_count_t startCycle = avr->cycle;
    unsigned steps = 0;
    while (!g_quit) {
        avr_flashaddr_t from = avr->pc;
        int state = avr_run(avr);
        if (state == cpu_Done || state == cpu_Crashed) reset_into_loader(avr, base);
        else if (from >= base && avr->pc < base) reset_into_loader(avr, base);
        if (++steps % 2000 == 0) {
            double ahead = (double)(avr->cycle - startCycle) / avr->frequency - (now_s() - start);
            if (ahead > 0.001) usleep((useconds_t)(ahead * 1e6));
        }
    }
    int rc = argc == 3 ? dump_flash(avr, base, argv[2]) : 0;
    /* The pty thread sits in select(); the process end takes it down. */
    _exit(rc);
}
