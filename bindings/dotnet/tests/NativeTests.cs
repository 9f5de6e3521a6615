using System;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using Kavrix;
using NUnit.Framework;

namespace Kavrix.Tests
{
    /// <summary>The generated layer against the library actually loaded: every declaration
    /// binds, the names are the export table's, and the name "kavrix" led to the library
    /// built here.</summary>
    [TestFixture]
    public class NativeTests
    {
        static MethodInfo[] Externs(Type type)
        {
            return type.GetMethods(BindingFlags.Public | BindingFlags.Static)
                       .Where(m => m.GetCustomAttributes(typeof(DllImportAttribute), false).Length > 0)
                       .ToArray();
        }

        [Test]
        public void EveryDeclarationBindsToAnExport()
        {
            var missing = Externs(typeof(Native)).Concat(Externs(typeof(SimNative))).Where(m =>
            {
                try
                {
                    Marshal.Prelink(m);
                    return false;
                }
                catch (EntryPointNotFoundException)
                {
                    return true;
                }
            }).Select(m => m.Name).ToArray();
            CollectionAssert.IsEmpty(missing);
        }

        [Test]
        public void ADeclarationOfAMissingExportIsCaught()
        {
            // The check above is only worth something if a bad name fails it.
            Assert.Throws<EntryPointNotFoundException>(() => Marshal.Prelink(typeof(NativeTests).GetMethod(
                "NoSuchExport", BindingFlags.NonPublic | BindingFlags.Static)));
        }

        [DllImport(Native.Library, EntryPoint = "NoSuchExport")]
        static extern uint NoSuchExport();

        [Test]
        public void TheDeclarationsAreTheLibrarysPlainNames()
        {
            // export_names.txt is written by the library's own build from the same tables:
            // "plain N N" for each function, "alias N T" for second names (underscore
            // names among them), "vb", and "sim" for the simulator's functions.
            string path = Environment.GetEnvironmentVariable("KAVRIX_EXPORT_NAMES");
            Assume.That(path != null && File.Exists(path), "KAVRIX_EXPORT_NAMES names the build's list");
            var rows = File.ReadAllLines(path).Select(l => l.Split(' ')).Where(r => r.Length == 3).ToArray();
            var plain = rows.Where(r => r[0] == "plain" || (r[0] == "alias" && !r[1].StartsWith("_")))
                            .Select(r => r[1]).OrderBy(n => n).ToArray();
            CollectionAssert.AreEqual(plain, Native.FunctionNames.OrderBy(n => n).ToArray());
            CollectionAssert.AreEquivalent(plain, Externs(typeof(Native)).Select(m => m.Name).ToArray());
            var sim = rows.Where(r => r[0] == "sim").Select(r => r[1]).ToArray();
            CollectionAssert.AreEquivalent(sim, Externs(typeof(SimNative)).Select(m => m.Name).ToArray());
        }

        [Test]
        public void TheNameLeadsToTheLibraryBuiltHere()
        {
            string expected = Environment.GetEnvironmentVariable("KAVRIX_EXPECTED_LIBRARY");
            Assume.That(expected != null && File.Exists("/proc/self/maps"), "Linux, run by ctest");
            Native.GetDevices(); // loaded by now
            var loaded = File.ReadAllLines("/proc/self/maps")
                             .Select(l => l.Split(new[] { ' ' }, 6, StringSplitOptions.RemoveEmptyEntries))
                             .Where(f => f.Length == 6 && Path.GetFileName(f[5].Trim()).StartsWith("libkavrix.so"))
                             .Select(f => f[5].Trim()).Distinct().ToArray();
            Assert.AreEqual(1, loaded.Length, "one libkavrix mapped: " + string.Join(", ", loaded));
            Assert.AreEqual(RealPath(expected), RealPath(loaded[0]));
        }

        [DllImport("libc", EntryPoint = "realpath")]
        static extern IntPtr realpath(string path, IntPtr resolved);

        [DllImport("libc", EntryPoint = "free")]
        static extern void free(IntPtr p);

        static string RealPath(string path)
        {
            IntPtr p = realpath(path, IntPtr.Zero);
            Assert.AreNotEqual(IntPtr.Zero, p, "realpath " + path);
            string result = Marshal.PtrToStringAnsi(p);
            free(p);
            return result;
        }
    }
}
