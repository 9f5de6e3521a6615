using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Kavrix
{
    /// <summary>The device simulator built into the library (for tests and demonstrations).</summary>
    public static class Simulator
    {
        static void Check(int result, string function)
        {
            if (result < 0)
                throw new InvalidOperationException(function + ": " + Marshal.PtrToStringAnsi(SimNative.kavrix_sim_last_error()));
        }

        /// <summary>The default bench's JSON text.</summary>
        public static string DefaultBench
        {
            get { return Marshal.PtrToStringAnsi(SimNative.kavrix_sim_default_bench()); }
        }

        /// <summary>Replaces the bench (the default one for null) and rebuilds the library's
        /// device table for its devices.</summary>
        public static void LoadBench(string json)
        {
            Check(SimNative.kavrix_sim_load_bench(json ?? DefaultBench), "kavrix_sim_load_bench");
            KavrixException.Check("KAVRIX_ReloadDeviceLinks", Native.KAVRIX_ReloadDeviceLinks());
        }

        /// <summary>Arms a fault on a device (see sim.h for the keys).</summary>
        public static void Fail(int simId, string faultJson)
        {
            Check(SimNative.kavrix_sim_fail(simId, faultJson), "kavrix_sim_fail");
        }

        /// <summary>Unplugs a device.</summary>
        public static void Unplug(int simId)
        {
            Check(SimNative.kavrix_sim_unplug(simId), "kavrix_sim_unplug");
        }

        /// <summary>The transfer log: one JSON object per line, oldest first.</summary>
        public static unsafe string[] Log()
        {
            string text = ReadText((buf, cap) => SimNative.kavrix_sim_log(buf, cap));
            return text.Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries);
        }

        public static void ClearLog()
        {
            SimNative.kavrix_sim_log_clear();
        }

        public static void EnableLog(bool on)
        {
            SimNative.kavrix_sim_log_enable(on ? 1 : 0);
        }

        /// <summary>A simulated device's state as JSON text.</summary>
        public static unsafe string State(int simId)
        {
            string text = ReadText((buf, cap) => SimNative.kavrix_sim_state(simId, buf, cap));
            if (text.Length == 0)
                throw new ArgumentException("no simulated device " + simId, "simId");
            return text;
        }

        unsafe delegate UIntPtr TextReader(byte* buf, UIntPtr cap);

        // The library answers the size it needs; the text can grow between the two calls.
        static unsafe string ReadText(TextReader read)
        {
            ulong needed = (ulong)read(null, UIntPtr.Zero);
            while (true)
            {
                if (needed == 0)
                    return "";
                var buffer = new byte[needed];
                ulong now;
                fixed (byte* p = buffer)
                    now = (ulong)read(p, (UIntPtr)needed);
                if (now <= needed)
                    return Encoding.UTF8.GetString(buffer, 0, (int)now - 1);
                needed = now;
            }
        }
    }
}
