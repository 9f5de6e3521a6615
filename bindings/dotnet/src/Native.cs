using System.Runtime.InteropServices;

namespace Kavrix
{
    /// <summary>
    /// The raw layer: Native.g.cs declares every exported function from the export tables.
    /// The library is named "kavrix" everywhere: Windows appends ".dll" and its file system
    /// ignores case, so KAVRIX.dll is found; Mono on Linux maps the name to libkavrix.so.0
    /// through Kavrix.dll.config, and without the map probes libkavrix.so itself.
    /// </summary>
    public static partial class Native
    {
        /// <summary>The library's name as every declaration imports it.</summary>
        public const string Library = "kavrix";

        /// <summary>The lowest-numbered occupied slot.</summary>
        public const uint DeviceIndexFirst = 0xFFFFFFFE;
        /// <summary>The one occupied slot (ERROR_DUP_NAME when there are several).</summary>
        public const uint DeviceIndexOnly = 0xFFFFFFFD;
        /// <summary>Slots in the device table: indexes 0 to 31.</summary>
        public const uint MaxDevices = 32;
        /// <summary>What the index-returning searches give for "none".</summary>
        public const uint NoDevice = 0xFFFFFFFF;
    }

    /// <summary>
    /// The continuous-acquisition callback, called on the library's buffer thread: pBuf the
    /// samples (reused after the return), BufSize the valid bytes, Flags 0 (data), 4 (data in
    /// a buffer added because the application fell behind) or 2 (the last call, no data).
    /// Whoever passes one to the library must keep it alive until ADC_BulkContinuousEnd has
    /// returned; <see cref="ContinuousAcquisition"/> does.
    /// </summary>
    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    public unsafe delegate void PContCallback(ushort* pBuf, uint BufSize, uint Flags, uint Context);
}
